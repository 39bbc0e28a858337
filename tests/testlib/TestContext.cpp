/*
 * Builds application contexts over temporary folders and doubles, and signs accounts in to them.
 * The factories all end in withConfig(), which wires doubles, session store and timeout into one
 * AppContext. The new-member factories then create user, organisation and membership through the
 * backend's service-role helpers, not through the context under test. Signing in is a separate
 * step that blocks on each service task in turn.
 */
#include "testlib/TestContext.h"

#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/SessionStore.h>

#include <QDebug>
#include <QDir>

const QString TestContext::password = QStringLiteral("Passw0rd!");
const QString TestContext::portalUrl = QStringLiteral("https://portal.kestrin.test");
std::chrono::milliseconds TestContext::requestTimeout = std::chrono::seconds(10);

std::unique_ptr<TestContext> TestContext::withConfig(const KestrinSupabaseConfig &config,
                                                     std::shared_ptr<supabase::SessionStore> sessionStore)
{
    auto test = std::make_unique<TestContext>();
    const QDir root(test->folder.path());
    // Only the documents folder is created; the application data path is passed on without
    // existing yet.
    root.mkpath(QStringLiteral("Documents"));
    PlatformDoubles doubles(root.filePath(QStringLiteral("Lorvix/Kestrin")),
                            root.filePath(QStringLiteral("Documents")));
    // Copied out because `doubles` is a local: its platform moves into the context below, and the
    // objects pointed to live on there.
    test->fileDialogs = doubles.fileDialogs;
    test->clipboard = doubles.clipboard;
    test->urlOpener = doubles.urlOpener;
    test->folders = doubles.folders;
    test->removableDrives = doubles.removableDrives;
    test->confirmDialogs = doubles.confirmDialogs;

    supabase::ClientOptions options;
    options.requestTimeout = requestTimeout;
    options.sessionStore
        = sessionStore ? std::move(sessionStore) : std::make_shared<supabase::MemorySessionStore>();
    test->context = std::make_unique<AppContext>(config, std::move(doubles.platform), std::move(options));
    return test;
}

std::unique_ptr<TestContext> TestContext::forBackend(const LocalBackend &backend,
                                                     std::shared_ptr<supabase::SessionStore> sessionStore)
{
    return withConfig(KestrinSupabaseConfig::make(backend.url().toString(), backend.anonKey(), portalUrl),
                      std::move(sessionStore));
}

std::unique_ptr<TestContext> TestContext::forNewMember(LocalBackend &backend, const QString &role,
                                                       const supabase::Json &orgColumns)
{
    auto test = forBackend(backend);
    test->email = LocalBackend::uniqueEmail(QStringLiteral("member"));
    test->userId = backend.createUser(test->email, password);
    // The unique address also keeps organisation names distinct between tests.
    test->orgId = backend.createOrg(QStringLiteral("Org of ") + test->email, orgColumns);
    backend.addMember(test->orgId, test->userId, role);
    return test;
}

std::unique_ptr<TestContext> TestContext::forNewMemberThrough(LocalBackend &backend, const QUrl &url,
                                                              const QString &role)
{
    // Only the context's client goes through `url`; the setup calls below still use the backend
    // directly.
    auto test = withConfig(KestrinSupabaseConfig::make(url.toString(), backend.anonKey(), portalUrl));
    test->email = LocalBackend::uniqueEmail(QStringLiteral("member"));
    test->userId = backend.createUser(test->email, password);
    test->orgId = backend.createOrg(QStringLiteral("Org of ") + test->email);
    backend.addMember(test->orgId, test->userId, role);
    return test;
}

bool TestContext::signIn(const QString &email, const QString &password)
{
    if (!context->auth->ready())
        waitForTask(context->auth->init());
    // A failed Result gives false, whereas a task that throws or outlasts waitForTask()'s limit
    // raises an exception here.
    const Result<> result = waitForTask(context->auth->signInWithPassword(email, password));
    if (result.isFailed()) {
        qWarning().noquote() << "sign-in failed:" << result.message();
        return false;
    }
    waitForTask(context->org->refresh());
    return true;
}

bool TestContext::signIn()
{
    // The order matters: the active organisation is compared only after a successful sign-in has
    // refreshed it.
    return signIn(email, password) && context->org->activeOrgId() == orgId;
}
