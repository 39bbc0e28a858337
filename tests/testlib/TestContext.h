#pragma once

#include "core/config/KestrinSupabaseConfig.h"
#include "core/services/AppContext.h"
#include "testlib/PlatformDoubles.h"

#include <supabase/Json.h>

#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>

class LocalBackend;

// An AppContext as start-up makes it, with the desktop facilities replaced by the doubles of
// PlatformDoubles, the session kept in memory and every folder inside a temporary folder that
// lives as long as the context (application data in Lorvix/Kestrin, documents in Documents).
struct TestContext
{
    // Any settings, also unconfigured ones (nothing is contacted then).
    // `sessionStore` shared between two contexts stands for a restart with a stored session.
    static std::unique_ptr<TestContext> withConfig(const KestrinSupabaseConfig &config,
                                                   std::shared_ptr<supabase::SessionStore> sessionStore = {});
    // Backend settings of a running stand-in.
    static std::unique_ptr<TestContext> forBackend(const LocalBackend &backend,
                                                   std::shared_ptr<supabase::SessionStore> sessionStore = {});
    // forBackend, with a fresh account holding `role` in a fresh organisation (`orgColumns` set
    // on it); signIn() without arguments signs that account in.
    static std::unique_ptr<TestContext>
    forNewMember(LocalBackend &backend, const QString &role = QStringLiteral("owner"),
                 const supabase::Json &orgColumns = supabase::Json::object());

    // forNewMember, with the backend reached at `url` (a gateway in front of it).
    static std::unique_ptr<TestContext> forNewMemberThrough(LocalBackend &backend, const QUrl &url,
                                                            const QString &role = QStringLiteral("owner"));

    QTemporaryDir folder;
    FakeFileDialogs *fileDialogs = nullptr; // the doubles are owned by the context
    FakeClipboard *clipboard = nullptr;
    FakeUrlOpener *urlOpener = nullptr;
    FakeWellKnownFolders *folders = nullptr;
    FakeRemovableDrives *removableDrives = nullptr;
    FakeConfirmDialogs *confirmDialogs = nullptr;
    std::unique_ptr<AppContext> context;

    // The account of forNewMember; empty otherwise.
    QString email;
    QString userId;
    QString orgId;

    AppContext &operator*() { return *context; }
    AppContext *operator->() { return context.get(); }

    // init() of the authentication service unless it ran, then password sign-in and the
    // organisation refresh, as after a sign-in on the screen. False (with a warning naming the
    // failure) when sign-in failed.
    bool signIn(const QString &email, const QString &password = TestContext::password);
    // Signs in forNewMember's account; false unless its organisation is then the active one.
    bool signIn();

    static const QString password;
    static const QString portalUrl;
    // The client's request timeout in the contexts made from now on; tests of lost answers
    // shorten it so that waiting for one stays cheap.
    static std::chrono::milliseconds requestTimeout;
};
