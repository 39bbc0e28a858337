/*
 * Builds a fresh user, organisation and membership on the backend, then the application's services
 * on top of them. Construction does not sign in; a test calls signIn() when it wants a session.
 */
#include "support/SignedInContext.h"

#include "services/AuthService.h"
#include "services/OrgService.h"

#include <supabase/SessionStore.h>

#include <QCoro/QCoroTask>
#include <QDir>

const QString SignedInContext::portalUrl = QStringLiteral("https://portal.kestrin.test");
const QString SignedInContext::password = QStringLiteral("Passw0rd!");

SignedInContext::SignedInContext(LocalBackend &localBackend, const QString &role,
                                 const supabase::Json &orgColumns)
    : backend(localBackend)
    , email(LocalBackend::uniqueEmail(QStringLiteral("kiosk")))
{
    // Created up front, as the doubles are given this path as their documents folder.
    QDir(dir.path()).mkpath(QStringLiteral("Documents"));
    // The user and the organisation come first because the membership needs both ids.
    userId = backend.createUser(email, password);
    orgId = backend.createOrg(QStringLiteral("Org of ") + email, orgColumns);
    backend.addMember(orgId, userId, role);

    doubles = std::make_unique<PlatformDoubles>(dir.filePath(QStringLiteral("data")),
                                                dir.filePath(QStringLiteral("Documents")));
    supabase::ClientOptions options;
    // Keeps the session in memory, so no sign-in is left over for another test.
    options.sessionStore = std::make_shared<supabase::MemorySessionStore>();
    context = std::make_unique<AppContext>(
        KestrinSupabaseConfig::make(backend.url().toString(), backend.anonKey(), portalUrl),
        std::move(doubles->platform), std::move(options));
}

// Blocks through each step in turn. Besides a failed sign-in, it also returns false when the
// organisation made active is not the one created here.
bool SignedInContext::signIn()
{
    QCoro::waitFor(context->auth->init());
    const std::optional<QString> failure = QCoro::waitFor(context->auth->signInWithPassword(email, password));
    if (failure) {
        qWarning("sign-in failed: %s", qPrintable(*failure));
        return false;
    }
    QCoro::waitFor(context->org->refresh());
    return context->org->activeOrgId() == orgId;
}
