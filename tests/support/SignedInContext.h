#pragma once

#include "services/AppContext.h"
#include "support/LocalBackend.h"
#include "support/PlatformDoubles.h"

#include <QTemporaryDir>

#include <memory>

// The services as start-up wires them, against a running stand-in, with the desktop
// facilities replaced by doubles whose folders lie in a temporary directory. The user is a
// fresh account holding `role` in a fresh organisation.
class SignedInContext
{
public:
    SignedInContext(LocalBackend &backend, const QString &role = QStringLiteral("owner"),
                    const supabase::Json &orgColumns = supabase::Json::object());

    // Signs in by password and loads the organisation data; false when sign-in failed.
    bool signIn();

    LocalBackend &backend;
    QTemporaryDir dir;
    QString email;
    QString userId;
    QString orgId;
    std::unique_ptr<PlatformDoubles> doubles;
    std::unique_ptr<AppContext> context;

    static const QString portalUrl;
    static const QString password;
};
