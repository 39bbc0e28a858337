#pragma once

#include "config/KestrinSupabaseConfig.h"
#include "platform/Clipboard.h"
#include "platform/UrlOpener.h"
#include "platform/WellKnownFolders.h"
#include "services/AppContext.h"
#include "support/PlatformDoubles.h"

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class LocalBackend;

// Folders inside one temporary folder, so a test never touches the user's own.
class TemporaryFolders : public WellKnownFolders
{
public:
    explicit TemporaryFolders(QString root)
        : m_root(std::move(root))
    {
    }
    QString applicationData() const override { return m_root + QStringLiteral("/Lorvix/Kestrin"); }
    QString documents() const override { return m_root + QStringLiteral("/Documents"); }

private:
    QString m_root;
};

class RecordingClipboard : public Clipboard
{
public:
    void setText(const QString &text) override { texts.append(text); }
    QStringList texts;
};

class RecordingUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        urls.append(url);
        return true;
    }
    QList<QUrl> urls;
};

// An AppContext as start-up makes it, with test doubles for the desktop facilities, the
// session kept in memory and folders in a temporary folder that lives as long as the context.
struct TestContext
{
    // Backend settings of the shared local stand-in.
    // `sessionStore` shared between two contexts stands for a restart with a stored session.
    static std::unique_ptr<TestContext> forBackend(const LocalBackend &backend,
                                                   std::shared_ptr<supabase::SessionStore> sessionStore = {});
    // Any settings, also unconfigured ones (nothing is contacted then).
    static std::unique_ptr<TestContext> withConfig(const KestrinSupabaseConfig &config,
                                                   std::shared_ptr<supabase::SessionStore> sessionStore = {});

    QTemporaryDir folder;
    RecordingClipboard *clipboard = nullptr; // owned by the context
    RecordingUrlOpener *urlOpener = nullptr; // owned by the context
    FakeFileDialogs *fileDialogs = nullptr; // owned by the context
    std::unique_ptr<AppContext> context;

    AppContext &operator*() { return *context; }
    AppContext *operator->() { return context.get(); }

    // init() of the authentication service, then password sign-in and the organisation
    // refresh, as after a sign-in on the screen. Fails the calling test on a sign-in error.
    bool signIn(const QString &email, const QString &password = QStringLiteral("Passw0rd!"));
};
