#include "main.h"

#include "platform/Platform.h"
#include "platform/RemovableDrives.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtFileDialogs.h"
#include "platform/qt/QtUrlOpener.h"
#include "platform/qt/QtWellKnownFolders.h"
#include "platform/qt/QtWindowControl.h"
#include "screens/KestrinApp.h"
#include "screens/RootGate.h"
#include "services/AppContext.h"
#include "startup/StartUp.h"
#include "widgets/BusyIndicator.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Registers one facility; a failure is reported on the debug console and the others still
// register.
template <typename Facility, typename Make>
void registerFacility(const char *name, std::unique_ptr<Facility> &slot, Make make)
{
    try {
        slot = make();
    } catch (const std::exception &error) {
        qWarning("[Platform] %s: %s", name, error.what());
    } catch (...) {
        qWarning("[Platform] %s: unknown error", name);
    }
}

Platform registerPlatform(QWidget *window)
{
    Platform platform;
    registerFacility("file dialogs", platform.fileDialogs,
                     [window] { return std::make_unique<QtFileDialogs>(window); });
    registerFacility("clipboard", platform.clipboard, [] { return std::make_unique<QtClipboard>(); });
    registerFacility("url opener", platform.urlOpener, [] { return std::make_unique<QtUrlOpener>(); });
    registerFacility("folders", platform.folders, [] { return std::make_unique<QtWellKnownFolders>(); });
    registerFacility("removable drives", platform.removableDrives, [] { return RemovableDrives::system(); });
    return platform;
}

// Diagnostics for the start-up benchmark (KESTRIN_REPORT_FIRST_FRAME=1): once the window has
// painted the root gate's first frame, print "kestrin: first frame" and close the window the
// ordinary way. Nothing else changes.
class FirstFrameProbe : public QObject
{
public:
    FirstFrameProbe(QMainWindow *window, QObject *parent)
        : QObject(parent)
        , m_window(window)
    {
    }
    void armed() { m_armed = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_armed && !m_reported && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_reported = true;
            // After this paint pass has been flushed to the window.
            QTimer::singleShot(0, m_window, [window = m_window] {
                std::fputs("kestrin: first frame\n", stdout);
                std::fflush(stdout);
                if (window)
                    window->close();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QMainWindow> m_window;
    bool m_armed = false;
    bool m_reported = false;
};

} // namespace

int kestrin_app_run(int argc, const char *const *utf8Argv)
{
    // QApplication keeps references to both for its whole life.
    static int qtArgc = argc;
    static std::vector<char *> qtArgv;
    qtArgv.clear();
    for (int i = 0; i < argc; ++i)
        qtArgv.push_back(const_cast<char *>(utf8Argv[i]));
    qtArgv.push_back(nullptr);

    QApplication application(qtArgc, qtArgv.data());
    QApplication::setOrganizationName(QStringLiteral("Lorvix"));
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    KestrinApp::applySettings(application);

    QMainWindow window;
    // Until the root gate takes over, the window shows a progress indicator.
    auto *waiting = new QWidget;
    auto *centre = new QGridLayout(waiting);
    centre->addWidget(new BusyIndicator(waiting), 0, 0, Qt::AlignCenter);
    window.setCentralWidget(waiting);

    AppContext context(KestrinSupabaseConfig::fromBuild(), registerPlatform(&window));
    QtWindowControl windowControl(&window);

    FirstFrameProbe *probe = nullptr;
    if (qEnvironmentVariableIntValue("KESTRIN_REPORT_FIRST_FRAME") == 1) {
        probe = new FirstFrameProbe(&window, &application);
        application.installEventFilter(probe);
    }

    auto startup = startUp(windowControl, context, [&window, &context, probe] {
        KestrinApp::run(window, context);
        if (probe)
            probe->armed();
    });
    return QApplication::exec();
}
