/*
 * Exercises the engine library through its C interface, on an X server started just for the run.
 * main() forks Xvfb, points Qt at its display and only then creates the QApplication and runs the
 * tests. start() builds the engine, the view controller and a hidden host window in that order and
 * asks for a callback after the next frame; finish() takes them down again. windowManager() and
 * showHost() receive the test object as their context and record what they saw in its members,
 * which the tests poll with QTRY_ macros while the event loop runs.
 */
#include "kestrin_engine.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The engine library as the Windows program uses it, on Linux: the real app library started
// inside the engine's view, the view held by an X11 window of the test's own (created with
// Xlib on a connection of its own, so foreign to Qt), the test playing the window-manager
// plugin on its channel.
class EngineTest : public QObject
{
    Q_OBJECT

    Display *m_display = nullptr;
    // Messages in order of arrival, as windowManager() received them.
    QStringList m_windowMessages;
    bool m_frameCallbackRan = false;
    // Starts as true, so the later check for false passes only if showHost() really found the host
    // unmapped.
    bool m_hostMappedAtCallback = true;
    Window m_host = 0;

    // The project as the Windows host writes it: relative to the program, "\" separators.
    static std::wstring relativeToProgram(const QString &path)
    {
        // With the program in /b/tests, /b/stage/data/app.so becomes ..\stage\data\app.so.
        QString relative = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(path);
        relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return relative.toStdWString();
    }

    // Owns the strings and the argument array that forEngine() points into. The description holds
    // bare pointers, so it is valid only while its Project is alive and unchanged.
    struct Project
    {
        std::wstring base = L"data";
        std::wstring assets = L"data\\assets";
        std::wstring icu = L"data\\icudtl.dat";
        std::wstring app;
        // The bytes c3 ab are "ë" in UTF-8, so one argument is not plain ASCII.
        std::vector<const char *> arguments{"--flag", "Zo\xc3\xab"};

        kestrin_project forEngine() const
        {
            // The braces zero the fields that are not assigned below.
            kestrin_project project{};
            project.struct_size = sizeof(project);
            project.base_folder = base.c_str();
            project.assets_folder = assets.c_str();
            project.icu_data_file = icu.c_str();
            project.app_library = app.c_str();
            project.argument_count = arguments.size();
            project.arguments = arguments.data();
            return project;
        }
    };

    // Plays the window-manager plugin: records each message as text and replies before returning.
    // The context is the test object that start() passed at registration.
    static void windowManager(const uint8_t *data, size_t size, kestrin_reply *reply, void *context)
    {
        auto *self = static_cast<EngineTest *>(context);
        const QString message
            = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        self->m_windowMessages << message;
        // Queries get a value on a second line, other calls a bare confirmation: "isMaximized" is
        // answered with "ok\nfalse", "setSize\n1200\n800" with "ok".
        const QByteArray answer = message.startsWith(QLatin1String("is")) ? "ok\nfalse" : "ok";
        kestrin_reply_send(reply, reinterpret_cast<const uint8_t *>(answer.constData()),
                           static_cast<size_t>(answer.size()));
    }

    // Runs after the first frame. The host's map state has to be read before XMapWindow(), or the
    // test could not tell whether the frame came while the host was still hidden.
    static void showHost(void *context)
    {
        auto *self = static_cast<EngineTest *>(context);
        XWindowAttributes attributes{};
        XGetWindowAttributes(self->m_display, self->m_host, &attributes);
        self->m_hostMappedAtCallback = attributes.map_state != IsUnmapped;
        XMapWindow(self->m_display, self->m_host);
        // Xlib buffers requests and no event loop serves this connection, so without a flush the
        // map request could stay unsent.
        XFlush(self->m_display);
        self->m_frameCallbackRan = true;
    }

    // The engine's view widget (its native window is held by the engine's container window).
    static QWidget *viewWidget()
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("kestrin-view"))
                return widget;
        // Null is an expected answer too: finish() requires it once the controller is destroyed.
        return nullptr;
    }

    // A null root gives an empty list, so a QTRY_ check can keep polling before the view exists.
    static QStringList labelTexts(QWidget *root)
    {
        QStringList texts;
        if (root)
            for (const QLabel *label : root->findChildren<QLabel *>())
                texts << label->text();
        return texts;
    }

    // Creates the engine and view, puts the view into a hidden host window, asks for the first
    // frame. Returns the view controller.
    kestrin_view_controller *start(bool withWindowManager)
    {
        Project project;
        project.app = relativeToProgram(qEnvironmentVariable("KESTRIN_APP_LIBRARY"));
        const kestrin_project description = project.forEngine();
        kestrin_engine *engine = kestrin_engine_create(&description);
        // Failures are returned as null for the calling test to check, because QVERIFY expands to
        // a plain return, which does not fit a function with a result.
        if (!engine)
            return nullptr;
        kestrin_view_controller *controller = kestrin_view_controller_create(800, 600, engine);
        if (!controller)
            return nullptr;
        // From here on the engine is reached through its controller, which is also the only
        // engine-side handle that finish() releases.
        kestrin_engine *running = kestrin_view_controller_engine(controller);
        // Registered before the test starts waiting, so that the app's first message already finds
        // a handler.
        if (withWindowManager)
            kestrin_registrar_set_channel_handler(kestrin_engine_plugin_registrar(running, "window_manager"),
                                                  "kestrin/window_manager", windowManager, this);
        // Created but not mapped; showHost() maps it later.
        m_host = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 800, 600, 0, 0, 0);
        XReparentWindow(m_display, static_cast<Window>(kestrin_view_controller_view_window(controller)),
                        m_host, 0, 0);
        XFlush(m_display);
        // Set before the redraw is requested, so the resulting frame cannot slip past the
        // callback.
        kestrin_engine_after_next_frame(running, showHost, this);
        kestrin_view_controller_force_redraw(controller);
        return controller;
    }

    void finish(kestrin_view_controller *controller)
    {
        // The view must go before the host. Destroying an X window also destroys its children, so
        // the other order would remove the view's native window while Qt still uses it.
        kestrin_view_controller_destroy(controller);
        QVERIFY(!viewWidget());
        XDestroyWindow(m_display, m_host);
        XFlush(m_display);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The view's window number is handed to Xlib, which makes sense only if Qt itself runs on
        // X11.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRIN_APP_LIBRARY")), "the app library is built");
    }
    void cleanupTestCase()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    void init()
    {
        m_windowMessages.clear();
        m_frameCallbackRan = false;
        m_hostMappedAtCallback = true;
    }

    void appStartsInTheViewAndTalksToTheWindowManager()
    {
        kestrin_view_controller *controller = start(true);
        QVERIFY(controller);
        QVERIFY(kestrin_view_controller_view_window(controller) != 0);

        // The app's start-up, over the channel, in order.
        const QStringList expected{
            QStringLiteral("ensureInitialized"),
            QStringLiteral("waitUntilReadyToShow"),
            QStringLiteral("isFullScreen"),
            QStringLiteral("isMaximized"),
            QStringLiteral("isMinimized"),
            QStringLiteral("setSize\n1200\n800"),
            QStringLiteral("setMinimumSize\n900\n600\n1"),
            QStringLiteral("setTitle\nKestrin"),
            QStringLiteral("show"),
            QStringLiteral("focus"),
        };
        // Compares the whole list, so a missing, extra or reordered message fails the test. The
        // macro retries while messages are still arriving.
        QTRY_COMPARE_WITH_TIMEOUT(m_windowMessages, expected, 20000);

        // The first frame came while the host still hid its window, and already showed the app.
        QTRY_VERIFY_WITH_TIMEOUT(m_frameCallbackRan, 20000);
        QVERIFY(!m_hostMappedAtCallback);
        QWidget *view = viewWidget();
        QVERIFY(view);
        // The app's main window has to be a descendant of the engine's view, not a separate
        // window.
        QVERIFY(view->findChild<QMainWindow *>());
        // The test build has no backend settings: the root gate shows the configuration message.
        QTRY_VERIFY_WITH_TIMEOUT(
            labelTexts(viewWidget()).join(QLatin1Char(' ')).contains(QLatin1String("SUPABASE_URL")), 20000);

        finish(controller);
    }

    void windowPreparationFailureDoesNotStopTheApp()
    {
        // No channel handler is registered, so nothing on the test's side answers the app's window
        // calls. The first frame and the app's content must still appear.
        kestrin_view_controller *controller = start(false);
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(m_frameCallbackRan, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            labelTexts(viewWidget()).join(QLatin1Char(' ')).contains(QLatin1String("SUPABASE_URL")), 20000);
        QVERIFY(m_windowMessages.isEmpty());
        finish(controller);
    }

    void unusableAppLibraryFails_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/data/app.so");
        // The engine library is a file that exists but is not an app library, so this row gets
        // past the missing-file case.
        QTest::newRow("no entry point") << qEnvironmentVariable("KESTRIN_ENGINE_LIBRARY");
    }
    void unusableAppLibraryFails()
    {
        QFETCH(QString, library);
        Project project;
        project.app = library.toStdWString();
        const kestrin_project description = project.forEngine();
        // Creation itself has to report the failure, so no view or host window is needed here.
        QVERIFY(!kestrin_engine_create(&description));
    }

    void topLevelMessagesGoToDelegatesInOrder()
    {
        kestrin_view_controller *controller = start(false);
        QVERIFY(controller);
        kestrin_engine *engine = kestrin_view_controller_engine(controller);
        // Static so that the lambdas can use it without a capture: only captureless lambdas
        // convert to the plain function pointers the interface takes. It outlives the test, hence
        // the clear().
        static QStringList calls;
        calls.clear();
        const auto declines = [](uintptr_t, unsigned, uintptr_t, intptr_t, intptr_t *, void *) {
            calls << QStringLiteral("declines");
            return 0;
        };
        const auto handles = [](uintptr_t, unsigned message, uintptr_t, intptr_t, intptr_t *result, void *) {
            calls << QStringLiteral("handles");
            *result = message == 0x24 ? 7 : 0;
            return message == 0x24 ? 1 : 0;
        };
        kestrin_registrar_add_top_level_delegate(kestrin_engine_plugin_registrar(engine, "a"), declines,
                                                 nullptr);
        kestrin_registrar_add_top_level_delegate(kestrin_engine_plugin_registrar(engine, "b"), handles,
                                                 nullptr);
        kestrin_registrar_add_top_level_delegate(kestrin_engine_plugin_registrar(engine, "c"), declines,
                                                 nullptr);
        intptr_t result = 0;
        // For 0x24, "a" returns 0, then "b" stores 7 and returns 1, and "c" is not asked. That
        // leaves two entries in calls, and 7 as the result.
        QCOMPARE(kestrin_view_controller_offer_top_level_message(controller, 1, 0x24, 0, 0, &result), 1);
        QCOMPARE(result, intptr_t(7));
        QCOMPARE(calls, (QStringList{QStringLiteral("declines"), QStringLiteral("handles")}));
        // No delegate claims 0x10, so the offer itself returns 0.
        QCOMPARE(kestrin_view_controller_offer_top_level_message(controller, 1, 0x10, 0, 0, &result), 0);
        // Lets the callback requested by start() run before finish() destroys the host window it
        // uses.
        QTRY_VERIFY_WITH_TIMEOUT(m_frameCallbackRan, 20000);
        finish(controller);
    }
};

// A private X display for the run: Xvfb on a display number it picks itself.
int main(int argc, char **argv)
{
    int report[2];
    if (pipe(report) != 0)
        return 1;
    // Forked before any Qt object or X connection exists, so the child inherits neither.
    const pid_t server = fork();
    if (server == 0) {
        close(report[0]);
        // The write end stays open across exec, and Xvfb is told its number as text so that it can
        // report the display there.
        const std::string descriptor = std::to_string(report[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char *>(nullptr));
        // Reached only if execlp() failed. _exit() skips the exit handlers and stream buffers
        // inherited from the parent.
        _exit(127);
    }
    // The parent has to drop its own write end; otherwise read() below would never see end-of-file
    // if Xvfb dies without reporting.
    close(report[1]);
    // Xvfb writes the number and the line break separately: read up to the line break.
    std::string number;
    char c = 0;
    // If Xvfb writes "99" and a line break, number becomes "99" and the display ":99". End-of-file
    // before any digit leaves it empty.
    while (read(report[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(report[0]);
    if (number.empty()) {
        std::fprintf(stderr, "EngineTest: Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + number;
    // Both variables must be set before QApplication is created, which reads them.
    // XOpenDisplay(nullptr) in initTestCase() uses DISPLAY as well.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    int status = 1;
    {
        // The inner block destroys the test and the application, and with them Qt's X connection,
        // before the server is stopped.
        QApplication application(argc, argv);
        EngineTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    kill(server, SIGTERM);
    // Collects the ended child, so no zombie process is left and the server is gone before main()
    // returns.
    waitpid(server, nullptr, 0);
    return status;
}

#include "EngineTest.moc"
