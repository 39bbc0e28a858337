/*
 * Starts the app in one of two ways: in a window of its own with its own event loop, or inside a
 * view of a host that already has a QApplication. Both build the platform facilities, the context,
 * the settings and the window control, then hand them to startUp() with a callback that creates
 * the root gate. The first way keeps these objects on the stack until exec() returns; the second
 * keeps them in s_embedded until kestrin_app_unembed(). Embedding and unembedding create and
 * destroy widgets, so both belong on the QApplication's thread.
 */
#include "main.h"

#include "core/config/ConsoleSettings.h"
#include "core/platform/Platform.h"
#include "core/platform/RemovableDrives.h"
#include "core/platform/channel/ChannelUrlOpener.h"
#include "core/platform/channel/ChannelWindowControl.h"
#include "core/services/AppContext.h"
#include "gui/platform/QtClipboard.h"
#include "gui/platform/QtConfirmDialogs.h"
#include "gui/platform/QtFileDialogs.h"
#include "gui/platform/QtUrlOpener.h"
#include "gui/platform/QtWellKnownFolders.h"
#include "gui/platform/QtWindowControl.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"
#include "gui/startup/StartUp.h"
#include "gui/startup/WindowMemory.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Registers one facility; a failure is reported on the debug console and the others still
// register.
template <typename Facility, typename Make>
void registerFacility(const char *name, std::unique_ptr<Facility> &slot, Make make)
{
    try {
        // When make() throws, the assignment is not reached and the slot stays empty.
        slot = make();
    } catch (const std::exception &error) {
        qWarning("[Platform] %s: %s", name, error.what());
    } catch (...) {
        qWarning("[Platform] %s: unknown error", name);
    }
}

// The URL opener comes in as a factory because it is the one facility that differs between the two
// ways of running. Calling it through registerFacility() also puts its construction under the same
// error handling as the others.
Platform registerPlatform(QWidget *window, std::function<std::unique_ptr<UrlOpener>()> makeUrlOpener)
{
    Platform platform;
    registerFacility("file dialogs", platform.fileDialogs,
                     [window] { return std::make_unique<QtFileDialogs>(window); });
    registerFacility("clipboard", platform.clipboard, [] { return std::make_unique<QtClipboard>(); });
    registerFacility("url opener", platform.urlOpener, makeUrlOpener);
    registerFacility("folders", platform.folders, [] { return std::make_unique<QtWellKnownFolders>(); });
    registerFacility("removable drives", platform.removableDrives, [] { return RemovableDrives::system(); });
    registerFacility("confirm dialogs", platform.confirmDialogs,
                     [window] { return std::make_unique<QtConfirmDialogs>(window); });
    return platform;
}

// The app inside an engine library's view (the Windows program): the engine owns the window
// and runs the event loop; window control and opening URLs go to the program's plugins.
struct EmbeddedApp
{
    // Members are destroyed in reverse order, so the start-up task goes before the window control
    // and context it was given. Left to this order the window would go last, which is why
    // kestrin_app_unembed() resets it first.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ChannelWindowControl> windowControl;
    // Optional because the task can be created only once the other members exist.
    std::optional<QCoro::Task<>> startup;
};
// Set while an app is embedded; kestrin_app_embed() refuses to start a second one as long as it
// is.
std::unique_ptr<EmbeddedApp> s_embedded;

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
        // The filter sits on the application and sees the events of every object in its thread,
        // hence the checks for a widget and for this window.
        if (m_armed && !m_reported && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            // Set at once rather than in the timer, because other widgets of the window may paint
            // before the timer fires.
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
    // Qt may remove arguments it recognises, so it gets an array of its own to change. Only the
    // pointers are copied: the caller's strings must stay valid while the application runs.
    static std::vector<char *> qtArgv;
    qtArgv.clear();
    for (int i = 0; i < argc; ++i)
        qtArgv.push_back(const_cast<char *>(utf8Argv[i]));
    // argv ends with a null pointer by convention. It has to be added before data() is taken
    // below, since growing the vector can move its storage.
    qtArgv.push_back(nullptr);

    QApplication application(qtArgc, qtArgv.data());
    QApplication::setOrganizationName(QStringLiteral("Lorvix"));
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    KestrinApp::applySettings(application);

    // Declared after the application and so destroyed before it, as Qt requires of widgets.
    QMainWindow window;

    AppContext context(KestrinSupabaseConfig::fromBuild(),
                       registerPlatform(&window, [] { return std::make_unique<QtUrlOpener>(); }));
    context.settings = std::make_unique<ConsoleSettings>();
    auto *windowMemory = new WindowMemory(&window, *context.settings);
    QtWindowControl windowControl(&window);

    FirstFrameProbe *probe = nullptr;
    // Only the value 1 turns the probe on; an unset or non-numeric variable reads as 0.
    if (qEnvironmentVariableIntValue("KESTRIN_REPORT_FIRST_FRAME") == 1) {
        probe = new FirstFrameProbe(&window, &application);
        application.installEventFilter(probe);
    }

    // Kept in a local so that the task lasts through exec() and is destroyed before the window,
    // context and window control that its callbacks refer to.
    auto startup = startUp(
        windowControl, context,
        [&window, &context, probe] {
            RootGate *root = KestrinApp::run(window, context);
            // Paints that happen before the root gate has been created are not counted as the
            // first frame.
            if (probe)
                probe->armed();
            return root;
        },
        [windowMemory] { windowMemory->restore(); });
    return QApplication::exec();
}

int kestrin_app_embed(const kestrin_app_embedding *embedding)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The null check comes first because the next test reads the struct. A struct smaller than the
    // one known here is refused, as its later fields could not be read; a larger one is accepted.
    if (!embedding || embedding->structSize < sizeof(kestrin_app_embedding) || !application || s_embedded)
        return 1;
    QWidget *view = QWidget::find(static_cast<WId>(embedding->view));
    if (!view)
        return 1;
    QApplication::setOrganizationName(QStringLiteral("Lorvix"));
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    KestrinApp::applySettings(*application);

    // Copies the function and the engine pointer, not the struct, so the struct may go after this
    // call. The engine itself must last as long as the embedded app.
    const AppChannel::Transport transport
        = [send = embedding->send, engine = embedding->engine](
              const QByteArray &channel, const QByteArray &message) -> std::optional<QByteArray> {
        QByteArray answer;
        // Captures nothing, so that it converts to the plain function pointer send expects; the
        // answer's address travels as the context argument. That address is a local's, which works
        // because send delivers the answer before it returns.
        const auto collect = [](void *context, const unsigned char *data, size_t size) {
            *static_cast<QByteArray *>(context)
                = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        };
        // No answer gives nullopt, which callers can tell from an answer of zero bytes.
        if (!send(engine, channel.constData(), reinterpret_cast<const unsigned char *>(message.constData()),
                  static_cast<size_t>(message.size()), collect, &answer))
            return std::nullopt;
        return answer;
    };

    auto app = std::make_unique<EmbeddedApp>();
    app->window = std::make_unique<QMainWindow>(view, Qt::Widget);
    auto *fill = new QVBoxLayout(view);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(app->window.get());
    app->context = std::make_unique<AppContext>(
        KestrinSupabaseConfig::fromBuild(), registerPlatform(app->window.get(), [transport] {
            return std::make_unique<ChannelUrlOpener>(AppChannel(transport, "kestrin/url_launcher"));
        }));
    // The program's own window is the host's to place: only the tab and organisation are kept.
    app->context->settings = std::make_unique<ConsoleSettings>();
    // The ratio is passed as a function rather than a number, since it can change while the app
    // runs, for instance on a move to another screen.
    app->windowControl = std::make_unique<ChannelWindowControl>(
        AppChannel(transport, "kestrin/window_manager"), [view] { return view->devicePixelRatioF(); });
    // Refers to the object on the heap, which stays where it is when the unique_ptr is moved, so
    // the start-up callback can keep this reference.
    EmbeddedApp &running = *app;
    s_embedded = std::move(app);
    running.startup.emplace(startUp(*running.windowControl, *running.context, [&running] {
        return KestrinApp::run(*running.window, *running.context);
    }));
    return 0;
}

void kestrin_app_unembed(void)
{
    if (!s_embedded)
        return;
    // The screens go before the services they use.
    s_embedded->window.reset();
    // Leaves the pointer null, so a repeated call returns at the top and a later embed is
    // accepted.
    s_embedded.reset();
}
