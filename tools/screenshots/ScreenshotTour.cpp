// Takes the README's and the AppStream metadata's pictures: starts the console as the program
// does (same window, start-up and root gate) against the backend it is given, signs in through
// the sign-in screen, opens every tab of the rail in turn and saves the window as
// <dir>/<tab>.png once the tab has loaded. scripts/screenshots runs it against the demo data
// under a virtual display.
//
// With --import, it walks the Segments tab's CSV import instead, once per file given (the file
// chooser hands them over one by one; "Undo import" is confirmed): the window after the file is
// read (the check panel, or the status of a file that needed none), after "Import" and after
// "Undo import" of the newest job, as <dir>/<NN>-<file>-<step>.png.
#include "core/platform/ConfirmDialogs.h"
#include "core/platform/FileDialogs.h"
#include "core/services/AppContext.h"
#include "gui/platform/QtWindowControl.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/screens/TabScreens.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"
#include "gui/startup/StartUp.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/NavigationRail.h"

#include <supabase/SessionStore.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Runs the event loop until `done` holds or `timeoutMs` has passed; true when it holds.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// Lets the event loop run for `ms`.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

bool noBusyIndicator(const QWidget &window)
{
    const QList<BusyIndicator *> indicators = window.findChildren<BusyIndicator *>();
    return std::none_of(indicators.begin(), indicators.end(),
                        [](const BusyIndicator *indicator) { return indicator->isVisible(); });
}

int fail(const QString &message)
{
    std::fprintf(stderr, "kestrin-screenshots: %s\n", qPrintable(message));
    return 1;
}

template <typename Widget> Widget *findByName(const QWidget &root, const QString &name)
{
    for (Widget *widget : root.findChildren<Widget *>()) {
        if (widget->accessibleName() == name || widget->property("text").toString() == name)
            return widget;
    }
    return nullptr;
}

// Hands the import tour's files to "Import contacts CSV" one at a time; chooses no folder and
// saves nothing.
class TourFileDialogs : public FileDialogs
{
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList, bool) override
    {
        if (next.isEmpty())
            co_return std::nullopt;
        QList<PickedFile> picked;
        picked.append(next.takeFirst());
        co_return picked;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QString) override
    {
        co_return std::nullopt;
    }

    QList<PickedFile> next;
};

// Goes ahead with every question ("Undo import").
class TourConfirmDialogs : public ConfirmDialogs
{
public:
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return true; }
    QCoro::Task<bool> confirmChanges(QString, QString, QList<kioskconfigdiff::FieldChange>, QString,
                                     QString) override
    {
        co_return true;
    }
};

QPushButton *buttonWithText(const QWidget &root, const QString &text)
{
    for (QPushButton *button : root.findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

bool save(QWidget &window, const QDir &folder, const QString &name)
{
    settle(300);
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(file))
        return false;
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The import, the check panel (when the file needs one) and the undo of every file in turn.
int importTour(QWidget &window, NavigationRail &rail, TourFileDialogs &dialogs, const QStringList &files,
               const QDir &folder)
{
    rail.destination(static_cast<int>(KestrinTab::segments))->click();
    settle(1500);
    waitUntil([&] { return noBusyIndicator(window); }, 10000);
    QPushButton *importCsv = buttonWithText(window, QStringLiteral("Import contacts CSV"));
    if (!importCsv)
        return fail(QStringLiteral("the Segments tab has no \"Import contacts CSV\""));
    // The run is over when the screen's buttons are back and nothing loads.
    const auto idle = [&] { return importCsv->isEnabled() && noBusyIndicator(window); };
    int index = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + path);
        const QFileInfo info(path);
        const QString stem
            = QStringLiteral("%1-%2").arg(++index, 2, 10, QLatin1Char('0')).arg(info.completeBaseName());
        dialogs.next = {{info.fileName(), file.readAll()}};
        importCsv->click();
        settle(500);
        // Either the check panel shows its dry-run line, or a file that needed none is imported.
        const auto dryRun = [&] { return window.findChild<QLabel *>(QStringLiteral("importDryRun")); };
        waitUntil(
            [&] {
                const QLabel *line = dryRun();
                return line ? !line->text().isEmpty() && !line->text().endsWith(u'…') : idle();
            },
            60000);
        settle(700); // the panel slides in
        if (dryRun()) {
            if (!save(window, folder, stem + QStringLiteral("-1-check")))
                return fail(QStringLiteral("cannot write a picture"));
            QPushButton *import = buttonWithText(window, QStringLiteral("Import"));
            if (!import || !import->isEnabled()) {
                std::printf("%s: \"Import\" is not there or not enabled\n", qPrintable(stem));
                buttonWithText(window, QStringLiteral("Cancel"))->click();
                settle(700);
                continue;
            }
            import->click();
            settle(500);
        }
        waitUntil(idle, 120000);
        settle(1500); // the counts and the jobs reload
        waitUntil(idle, 10000);
        if (!save(window, folder, stem + QStringLiteral("-2-imported")))
            return fail(QStringLiteral("cannot write a picture"));
        // The newest job is the first line of the list: this import.
        auto *undo = window.findChild<QPushButton *>(QStringLiteral("undoImport"));
        if (!undo || !undo->isVisible()) {
            std::printf("%s: no \"Undo import\" in the jobs list\n", qPrintable(stem));
            continue;
        }
        undo->click();
        settle(500);
        waitUntil(idle, 60000);
        settle(1500);
        waitUntil(idle, 10000);
        if (!save(window, folder, stem + QStringLiteral("-3-undone")))
            return fail(QStringLiteral("cannot write a picture"));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lorvix"));
    QApplication::setApplicationName(QStringLiteral("Kestrin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves a screenshot of every tab of the console."));
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Backend URL."),
                                 QStringLiteral("url"));
    const QCommandLineOption key(QStringLiteral("anon-key"), QStringLiteral("Anonymous key."),
                                 QStringLiteral("key"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Account to sign in."),
                                   QStringLiteral("address"));
    const QCommandLineOption password(QStringLiteral("password-env"),
                                      QStringLiteral("Environment variable that holds its password."),
                                      QStringLiteral("name"));
    const QCommandLineOption output(QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                                    QStringLiteral("dir"));
    const QCommandLineOption import(QStringLiteral("import"),
                                    QStringLiteral("Walk the CSV import with the files given instead."));
    parser.addOptions({url, key, email, password, output, import});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The files to import (--import)."));
    parser.process(application);
    for (const QCommandLineOption &required : {url, key, email, password, output})
        if (!parser.isSet(required))
            return fail(QStringLiteral("--%1 is required").arg(required.names().first()));
    const QString secret = qEnvironmentVariable(parser.value(password).toLocal8Bit().constData());
    const QDir folder(parser.value(output));
    if (!QDir().mkpath(folder.path()))
        return fail(QStringLiteral("cannot create ") + folder.path());

    KestrinApp::applySettings(application);
    QMainWindow window;
    supabase::ClientOptions options;
    // This run's session only: nothing from or for the desktop's credential store.
    options.sessionStore = std::make_shared<supabase::MemorySessionStore>();
    Platform platform;
    TourFileDialogs *dialogs = nullptr;
    if (parser.isSet(import)) {
        auto files = std::make_unique<TourFileDialogs>();
        dialogs = files.get();
        platform.fileDialogs = std::move(files);
        platform.confirmDialogs = std::make_unique<TourConfirmDialogs>();
    }
    AppContext context(KestrinSupabaseConfig::make(parser.value(url), parser.value(key), QString()),
                       std::move(platform), options);
    QtWindowControl windowControl(&window);
    RootGate *root = nullptr;
    auto startup = startUp(windowControl, context, [&] { return root = KestrinApp::run(window, context); });

    if (!waitUntil([&] { return root && root->outcome() == RootGate::Outcome::SignIn; }, 30000))
        return fail(QStringLiteral("the sign-in screen did not come up"));
    auto *signIn = qobject_cast<SignInScreen *>(root->currentScreen());
    auto *emailField = findByName<QLineEdit>(*signIn, QStringLiteral("Email"));
    auto *passwordField = findByName<QLineEdit>(*signIn, QStringLiteral("Password"));
    auto *signInButton = findByName<QPushButton>(*signIn, QStringLiteral("Sign in"));
    if (!emailField || !passwordField || !signInButton)
        return fail(QStringLiteral("the sign-in screen has no Email, Password or Sign in"));
    emailField->setText(parser.value(email));
    passwordField->setText(secret);
    signInButton->click();

    ShellScreen *shell = nullptr;
    const bool console = waitUntil(
        [&] {
            shell = qobject_cast<ShellScreen *>(root->currentScreen());
            return shell && !shell->showsSeatPage();
        },
        30000);
    if (!console)
        return fail(QStringLiteral(
            "the console did not come up (sign-in failed, or the account is no administrator)"));
    auto *rail = shell->findChild<NavigationRail *>();
    if (dialogs) {
        const int result = importTour(window, *rail, *dialogs, parser.positionalArguments(), folder);
        window.close();
        return result;
    }

    for (const TabInfo &tab : kestrinTabs()) {
        rail->destination(static_cast<int>(tab.tab))->click();
        // The tab loads its data; lists fill and progress indicators go.
        settle(1500);
        waitUntil([&] { return noBusyIndicator(window); }, 10000);
        settle(300);
        // Pictures of the screens as they look, not of where the keyboard happens to be.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        const QPixmap picture = window.grab();
        const QString file = folder.filePath(tab.label.toLower() + QStringLiteral(".png"));
        if (picture.size() != KestrinApp::windowSize)
            return fail(QStringLiteral("the window is %1 × %2, not %3 × %4")
                            .arg(picture.width())
                            .arg(picture.height())
                            .arg(KestrinApp::windowSize.width())
                            .arg(KestrinApp::windowSize.height()));
        if (!picture.save(file))
            return fail(QStringLiteral("cannot write ") + file);
        std::printf("%s\n", qPrintable(file));
    }
    window.close();
    return 0;
}
