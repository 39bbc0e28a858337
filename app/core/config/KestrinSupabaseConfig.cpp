/*
 * Decodes the build's constants as UTF-8 and trims each one, so a URL or key of blanks alone
 * becomes empty and isConfigured() is false.
 */
#include "core/config/KestrinSupabaseConfig.h"

#include "core/config/BuildSettings.h"

KestrinSupabaseConfig KestrinSupabaseConfig::make(const QString &url, const QString &anonKey,
                                                  const QString &portalUrl)
{
    return {url.trimmed(), anonKey.trimmed(), portalUrl.trimmed()};
}

KestrinSupabaseConfig KestrinSupabaseConfig::fromBuild()
{
    return make(QString::fromUtf8(kestrin::build::supabaseUrl),
                QString::fromUtf8(kestrin::build::supabaseAnonKey),
                QString::fromUtf8(kestrin::build::portalUrl));
}
