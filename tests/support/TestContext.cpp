/*
 * Wires the application's services to recording or fake desktop facilities, so that tests can
 * drive them and see what they were asked to do. A test gets its context from one of the two
 * factories, then may sign in, which blocks until the organisation data is loaded.
 */
#include "support/TestContext.h"

#include "services/AuthService.h"
#include "services/OrgService.h"
#include "support/LocalBackend.h"

#include <supabase/SessionStore.h>

#include <QCoro/QCoroTask>
#include <QDebug>

std::unique_ptr<TestContext> TestContext::withConfig(const KestrinSupabaseConfig &config,
                                                     std::shared_ptr<supabase::SessionStore> sessionStore)
{
    // Made first because its temporary folder has to exist before the platform's folders can point
    // into it.
    auto test = std::make_unique<TestContext>();
    Platform platform;
    platform.folders = std::make_unique<TemporaryFolders>(test->folder.path());
    auto clipboard = std::make_unique<RecordingClipboard>();
    // The plain pointer is taken before the move hands ownership to the platform; the test keeps
    // it only to look at the double. The next two doubles follow the same pattern.
    test->clipboard = clipboard.get();
    platform.clipboard = std::move(clipboard);
    auto urlOpener = std::make_unique<RecordingUrlOpener>();
    test->urlOpener = urlOpener.get();
    platform.urlOpener = std::move(urlOpener);
    auto fileDialogs = std::make_unique<FakeFileDialogs>();
    test->fileDialogs = fileDialogs.get();
    platform.fileDialogs = std::move(fileDialogs);
    supabase::ClientOptions options;
    options.requestTimeout = std::chrono::seconds(10);
    // Without a store from the caller, each context gets its own in memory. Passing the same store
    // to two contexts lets a test see what a second start finds.
    options.sessionStore
        = sessionStore ? std::move(sessionStore) : std::make_shared<supabase::MemorySessionStore>();
    test->context = std::make_unique<AppContext>(config, std::move(platform), std::move(options));
    return test;
}

std::unique_ptr<TestContext> TestContext::forBackend(const LocalBackend &backend,
                                                     std::shared_ptr<supabase::SessionStore> sessionStore)
{
    return withConfig(KestrinSupabaseConfig::make(backend.url().toString(), backend.anonKey(),
                                                  QStringLiteral("https://portal.kestrin.test")),
                      std::move(sessionStore));
}

bool TestContext::signIn(const QString &email, const QString &password)
{
    // Initialises only when that has not happened yet, so a test may call init() itself before
    // signing in.
    if (!context->auth->ready())
        QCoro::waitFor(context->auth->init());
    const auto failure = QCoro::waitFor(context->auth->signInWithPassword(email, password));
    if (failure) {
        qWarning().noquote() << "sign-in failed:" << *failure;
        return false;
    }
    QCoro::waitFor(context->org->refresh());
    return true;
}
