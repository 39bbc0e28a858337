// The engine interface over the Qt engine: the C functions the host and the plugins call. The
// interface's opaque types are the engine's own classes.
#include "Engine.h"
#include "NativeView.h"
#include "PluginRegistrar.h"
#include "ViewController.h"
#include "kestrin_engine.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

Engine *Of(kestrin_engine *engine)
{
    return reinterpret_cast<Engine *>(engine);
}
kestrin_engine *Handle(Engine *engine)
{
    return reinterpret_cast<kestrin_engine *>(engine);
}
ViewController *Of(kestrin_view_controller *controller)
{
    return reinterpret_cast<ViewController *>(controller);
}
PluginRegistrar *Of(kestrin_plugin_registrar *registrar)
{
    return reinterpret_cast<PluginRegistrar *>(registrar);
}

// The QApplication, when the engine had to create it (the Windows program has none of its
// own). It goes with the last view controller, or with a failed start when there is none: left
// to the library's unloading, it would be torn down after Qt's own libraries.
std::unique_ptr<QApplication> s_application;
int s_liveControllers = 0;
std::string s_lastError;

void ReleaseApplicationIfUnused()
{
    if (s_liveControllers == 0)
        s_application.reset();
}

void Fail(const QString &reason)
{
    s_lastError = reason.toStdString();
    std::fprintf(stderr, "kestrin: %s\n", s_lastError.c_str());
    ReleaseApplicationIfUnused();
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt keeps references to both for the application object's whole life.
    static int argc = 1;
    static char name[] = "kestrin";
    static char *argv[] = {name, nullptr};
    s_application = std::make_unique<QApplication>(argc, argv);
}

void WriteToStandardError(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fputs(qUtf8Printable(message), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

extern "C" {

unsigned kestrin_monitor_dpi(uintptr_t monitor)
{
    return NativeView::monitorDpi(monitor);
}

void kestrin_resync_output(void)
{
    // Qt decided at start where its messages go (without a console: the debugger's output).
    // Now standard error points at a console: send them there.
    qInstallMessageHandler(WriteToStandardError);
}

kestrin_engine *kestrin_engine_create(const kestrin_project *project)
{
    s_lastError.clear();
    if (!project || project->struct_size < sizeof(kestrin_project)) {
        s_lastError = "the host passed no project description the engine knows";
        return nullptr;
    }
    EnsureApplication();
    auto engine
        = std::make_unique<Engine>(Engine::ProjectFrom(*project, QCoreApplication::applicationDirPath()));
    QString error;
    if (!engine->load(&error)) {
        engine.reset();
        Fail(QStringLiteral("cannot load the app: ") + error);
        return nullptr;
    }
    return Handle(engine.release());
}

const char *kestrin_engine_last_error(void)
{
    return s_lastError.c_str();
}

kestrin_view_controller *kestrin_view_controller_create(int width, int height, kestrin_engine *engine)
{
    s_lastError.clear();
    if (!engine) {
        s_lastError = "there is no engine to create the view for";
        return nullptr;
    }
    auto controller = ViewController::create(std::unique_ptr<Engine>(Of(engine)), QSize(width, height));
    if (!controller) {
        Fail(QStringLiteral("cannot create the view"));
        return nullptr;
    }
    ++s_liveControllers;
    return reinterpret_cast<kestrin_view_controller *>(controller.release());
}

kestrin_engine *kestrin_view_controller_engine(kestrin_view_controller *controller)
{
    return Handle(&Of(controller)->engine());
}

uintptr_t kestrin_view_controller_view_window(kestrin_view_controller *controller)
{
    return Of(controller)->viewWindow();
}

kestrin_plugin_registrar *kestrin_engine_plugin_registrar(kestrin_engine *engine, const char *plugin_name)
{
    return reinterpret_cast<kestrin_plugin_registrar *>(&Of(engine)->registrar(QByteArray(plugin_name)));
}

void kestrin_engine_after_next_frame(kestrin_engine *engine, kestrin_frame_callback callback, void *context)
{
    Of(engine)->afterNextFrame(callback, context);
}

void kestrin_view_controller_force_redraw(kestrin_view_controller *controller)
{
    Of(controller)->forceRedraw();
}

int kestrin_view_controller_offer_top_level_message(kestrin_view_controller *controller, uintptr_t window,
                                                    unsigned message, uintptr_t wparam, intptr_t lparam,
                                                    intptr_t *result)
{
    return Of(controller)->engine().offerTopLevelMessage(window, message, wparam, lparam, result) ? 1 : 0;
}

void kestrin_engine_reload_system_fonts(kestrin_engine *engine)
{
    Of(engine)->reloadSystemFonts();
}

void kestrin_view_controller_destroy(kestrin_view_controller *controller)
{
    if (!controller)
        return;
    delete Of(controller);
    --s_liveControllers;
    ReleaseApplicationIfUnused();
}

void kestrin_registrar_set_channel_handler(kestrin_plugin_registrar *registrar, const char *channel,
                                           kestrin_channel_handler handler, void *context)
{
    Of(registrar)->engine().setChannelHandler(QByteArray(channel), handler, context);
}

void kestrin_reply_send(kestrin_reply *reply, const uint8_t *data, size_t size)
{
    if (reply->sent)
        return; // one answer a message
    reply->data = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    reply->sent = true;
}

uintptr_t kestrin_registrar_view_window(kestrin_plugin_registrar *registrar)
{
    return Of(registrar)->engine().viewWindow();
}

void kestrin_registrar_add_top_level_delegate(kestrin_plugin_registrar *registrar,
                                              kestrin_top_level_delegate delegate, void *context)
{
    Of(registrar)->engine().addTopLevelDelegate(delegate, context);
}

size_t kestrin_registrar_argument_count(kestrin_plugin_registrar *registrar)
{
    return Of(registrar)->engine().project().arguments.size();
}

const char *kestrin_registrar_argument(kestrin_plugin_registrar *registrar, size_t index)
{
    const auto &arguments = Of(registrar)->engine().project().arguments;
    return index < arguments.size() ? arguments[index].constData() : "";
}

} // extern "C"
