#pragma once

#include <QString>

// The backend settings compiled into this build (see scripts/build_from_c).
struct KestrinSupabaseConfig
{
    QString supabaseUrl;
    QString supabaseAnonKey;
    QString portalUrl;

    bool isConfigured() const { return !supabaseUrl.isEmpty() && !supabaseAnonKey.isEmpty(); }

    // The compiled-in values, trimmed of surrounding white space.
    static KestrinSupabaseConfig fromBuild();
    // Trims both settings; used by fromBuild() and by tests.
    static KestrinSupabaseConfig make(const QString &url, const QString &anonKey, const QString &portalUrl);
};
