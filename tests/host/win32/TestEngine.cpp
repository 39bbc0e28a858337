// A plain Win32 engine for testing the kestrin host under Wine. It implements the engine
// interface with a child window that shows drawn frames, logs every call the host and the
// plugins make (to KESTRIN_TEST_LOG), and has switches set through the environment:
//   KESTRIN_TEST_ENGINE_FAIL=engine|view     creating the engine or the view controller fails
//   KESTRIN_TEST_ENGINE_FRAME_DELAY_MS=N     the first frame is drawn N ms after it was asked for
//   KESTRIN_TEST_ENGINE_SCRIPT=FILE          lines "channel<TAB>message" sent as the app would
//                                            ("\n" in a message is a line break), replies logged
// and two messages of its own on the top-level window, which it handles when offered:
//   WM_APP + 1  (x | y << 16, width | height << 16): sends WM_DPICHANGED suggesting that rect
//   WM_APP + 2: handled by the engine with the result 4242
#include "TestLog.h"
#include "kestrin_engine.h"

#include <windows.h>

#include <shellscalingapi.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a plugin holds instead of the engine. The registrar calls reach the channels, delegates,
// view and arguments through the back pointer; the engine's `registrars` map owns it, so it dies
// with the engine.
struct kestrin_plugin_registrar
{
    kestrin_engine *engine;
    std::string name;
    int id;
};

// The answer to one message. Send() keeps it on its stack, so a handler must call
// kestrin_reply_send before it returns; the pointer is dead afterwards.
struct kestrin_reply
{
    std::string data;
    bool sent = false;
};

namespace {

struct Channel
{
    kestrin_channel_handler handler;
    void *context;
    int registrarId;
};

struct Delegate
{
    kestrin_top_level_delegate delegate;
    void *context;
};

constexpr UINT_PTR FrameTimer = 1;
constexpr UINT_PTR ScriptTimer = 2;
constexpr const wchar_t *ViewClass = L"KestrinTestEngineView";
constexpr const wchar_t *ParkingClass = L"KestrinTestEngineParking";

// Kept outside the engine because it must outlive it: after a failed create there is no engine
// left to ask. Both create calls clear it first, so an old reason does not stick to a later
// attempt.
std::string s_lastError;

// Gives an empty string for a variable that is unset, empty or longer than 1023 characters;
// callers treat these alike. Characters beyond ASCII become '?', so the script's path must be
// plain ASCII.
std::string Environment(const wchar_t *name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024)
        return {};
    std::string result;
    for (DWORD i = 0; i < length; ++i)
        result += static_cast<char>(value[i] < 128 ? value[i] : '?');
    return result;
}

std::string Narrow(const wchar_t *text)
{
    if (!text)
        return "(null)";
    // The length -1 counts the terminator in: L"ab" needs 3 bytes, the string gets 2, and the
    // second call writes its final zero where the string keeps its own.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(needed > 0 ? needed - 1 : 0), '\0');
    if (needed > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), needed, nullptr, nullptr);
    return result;
}

// Keeps an argument with line breaks or non-ASCII bytes on one log line: "A" and a line break give
// 410a. The unsigned char keeps c >> 4 within 0 to 15 for bytes from 128 up.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : bytes) {
        result += digits[c >> 4];
        result += digits[c & 15];
    }
    return result.empty() ? "-" : result;
}

std::string OneLine(const std::string &text)
{
    std::string result = text;
    for (char &c : result)
        if (c == '\n')
            c = '|';
    return result;
}

// The view is a child window, so its top-level window decides what is seen: first the hidden
// parking window, later the host's.
HWND Root(HWND window)
{
    return window ? GetAncestor(window, GA_ROOT) : nullptr;
}

int Visible(HWND window)
{
    return window && IsWindowVisible(window) ? 1 : 0;
}

} // namespace

// Registrars reach it through their back pointer and ViewProcedure through the view's user data.
// Both keep its raw address, so the object must not move once created.
struct kestrin_engine
{
    std::vector<std::string> arguments;
    std::map<std::string, std::unique_ptr<kestrin_plugin_registrar>> registrars;
    std::map<std::string, Channel> channels;
    std::vector<Delegate> delegates;
    std::vector<std::pair<kestrin_frame_callback, void *>> frameCallbacks;
    HWND parking = nullptr;
    HWND view = nullptr;
    HDC frameDc = nullptr;
    HBITMAP frameBitmap = nullptr;
    int frames = 0;
    bool painted = false;

    void ProduceFrame();
    void RunScript();
    std::string Send(const std::string &channel, const std::string &message);
};

struct kestrin_view_controller
{
    std::unique_ptr<kestrin_engine> engine;
};

namespace {

// Drives the engine from the message loop: timers start frames and the script, WM_PAINT copies the
// last frame. The user data is set after CreateWindowExW returns, so `engine` is null for messages
// sent during creation.
LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *engine = reinterpret_cast<kestrin_engine *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_TIMER:
        // Win32 timers repeat until killed. Killing it before the work makes it fire once, even if
        // a callback runs a message loop of its own.
        KillTimer(window, wparam);
        if (engine && wparam == FrameTimer)
            engine->ProduceFrame();
        if (engine && wparam == ScriptTimer)
            engine->RunScript();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC target = BeginPaint(window, &paint);
        RECT frame;
        GetClientRect(window, &frame);
        if (engine && engine->frameDc)
            BitBlt(target, 0, 0, frame.right, frame.bottom, engine->frameDc, 0, 0, SRCCOPY);
        else
            FillRect(target, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(window, &paint);
        if (engine && !engine->painted) {
            engine->painted = true;
            TestLogLine("painted");
        }
        return 0;
    }
    case WM_SETFOCUS:
        TestLogLine("view focused");
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void RegisterClasses()
{
    // Registering a name twice fails, so this runs once per process. The classes belong to the
    // program's module, and the CreateWindowExW calls must pass the same module handle to find
    // them.
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = ViewProcedure;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    viewClass.lpszClassName = ViewClass;
    RegisterClassW(&viewClass);
    WNDCLASSW parkingClass{};
    parkingClass.lpfnWndProc = DefWindowProcW;
    parkingClass.hInstance = GetModuleHandleW(nullptr);
    parkingClass.lpszClassName = ParkingClass;
    RegisterClassW(&parkingClass);
    registered = true;
}

} // namespace

// Draws a frame into the engine's own surface (also while the window is hidden, as a real
// engine renders off screen), puts it on screen when visible and runs the frame callbacks.
void kestrin_engine::ProduceFrame()
{
    RECT frame;
    GetClientRect(view, &frame);
    const int width = frame.right > 0 ? frame.right : 1;
    const int height = frame.bottom > 0 ? frame.bottom : 1;
    if (!frameDc) {
        // The bitmap is made from the screen's DC: a new memory DC holds a monochrome bitmap, and
        // one made compatible with it would be monochrome too.
        HDC screen = GetDC(nullptr);
        frameDc = CreateCompatibleDC(screen);
        frameBitmap = CreateCompatibleBitmap(screen, width, height);
        SelectObject(frameDc, frameBitmap);
        ReleaseDC(nullptr, screen);
    }
    HBRUSH background = CreateSolidBrush(RGB(0x0A, 0x13, 0x17));
    RECT all{0, 0, width, height};
    FillRect(frameDc, &all, background);
    DeleteObject(background);
    SetTextColor(frameDc, RGB(0x00, 0xE5, 0xFF));
    SetBkMode(frameDc, TRANSPARENT);
    ++frames;
    const std::wstring text = L"test engine frame " + std::to_wstring(frames);
    TextOutW(frameDc, 16, 16, text.c_str(), static_cast<int>(text.size()));
    InvalidateRect(view, nullptr, FALSE);
    TestLogLine("frame " + std::to_string(frames) + " visible=" + std::to_string(Visible(Root(view))));

    // A callback may call kestrin_engine_after_next_frame. Taking the list out first lets that
    // call append without disturbing this loop, and the new callback waits for the following
    // frame.
    auto callbacks = std::move(frameCallbacks);
    frameCallbacks.clear();
    for (auto &[callback, context] : callbacks) {
        TestLogLine("frame callback visible=" + std::to_string(Visible(Root(view))));
        callback(context);
        TestLogLine("after frame callback visible=" + std::to_string(Visible(Root(view))));
    }
}

// Plays the app's side of a channel and needs the answer at once. "(no answer)" means the handler
// returned without replying; a reply of no bytes gives an empty string instead.
std::string kestrin_engine::Send(const std::string &channel, const std::string &message)
{
    const auto found = channels.find(channel);
    if (found == channels.end())
        return "(no handler)";
    kestrin_reply reply;
    found->second.handler(reinterpret_cast<const uint8_t *>(message.data()), message.size(), &reply,
                          found->second.context);
    return reply.sent ? reply.data : "(no answer)";
}

// Runs from the timer that kestrin_view_controller_create starts, so plugins must have set their
// handlers by then. A file that cannot be opened yields no lines, and "script done" is still
// logged.
void kestrin_engine::RunScript()
{
    const std::string path = Environment(L"KESTRIN_TEST_ENGINE_SCRIPT");
    if (path.empty())
        return;
    std::ifstream script(path, std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string channel = line.substr(0, tab);
        std::string message;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            // Turns a backslash and n into a line break, and ++i steps over the n. A backslash
            // before another character, or at the end of the line, stays as it is.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                message += '\n';
                ++i;
            } else {
                message += line[i];
            }
        }
        TestLogLine("reply " + channel + " " + OneLine(Send(channel, message)));
    }
    TestLogLine("script done visible=" + std::to_string(Visible(Root(view))));
}

extern "C" {

unsigned kestrin_monitor_dpi(uintptr_t monitor)
{
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        dpiX = 96;
    TestLogLine("monitor_dpi " + std::to_string(dpiX));
    return dpiX;
}

void kestrin_resync_output(void)
{
    TestLogLine("resync_output");
}

const char *kestrin_engine_last_error(void)
{
    TestLogLine("last_error " + s_lastError);
    return s_lastError.c_str();
}

// Copies the arguments, so the caller's array need not outlive the call. The caller owns the
// result until kestrin_view_controller_create takes it over; null means failure.
kestrin_engine *kestrin_engine_create(const kestrin_project *project)
{
    TestLogLine("engine_create base=" + Narrow(project->base_folder)
                + " assets=" + Narrow(project->assets_folder) + " icu=" + Narrow(project->icu_data_file)
                + " app=" + Narrow(project->app_library)
                + " entry=" + (project->entry_point ? project->entry_point : "default"));
    TestLogLine("console=" + std::to_string(GetConsoleWindow() ? 1 : 0));
    s_lastError.clear();
    if (Environment(L"KESTRIN_TEST_ENGINE_FAIL") == "engine") {
        TestLogLine("engine_create failed");
        s_lastError
            = "cannot load the app: " + Narrow(project->app_library) + ": the test engine was told to fail";
        return nullptr;
    }
    auto engine = std::make_unique<kestrin_engine>();
    TestLogLine("arguments " + std::to_string(project->argument_count));
    for (size_t i = 0; i < project->argument_count; ++i) {
        engine->arguments.emplace_back(project->arguments[i]);
        TestLogLine("argument " + std::to_string(i) + " " + Hex(engine->arguments.back()));
    }
    return engine.release();
}

// Takes the engine over at once, so it is freed on the failing paths too; after this call the
// caller must reach it through the controller and must not free it.
kestrin_view_controller *kestrin_view_controller_create(int width, int height, kestrin_engine *engine)
{
    TestLogLine("view_controller_create " + std::to_string(width) + "x" + std::to_string(height));
    std::unique_ptr<kestrin_engine> owned(engine);
    s_lastError.clear();
    if (Environment(L"KESTRIN_TEST_ENGINE_FAIL") == "view") {
        TestLogLine("view_controller_create failed");
        s_lastError = "cannot create the view: the test engine was told to fail";
        return nullptr;
    }
    RegisterClasses();
    // The view starts as a visible child of a hidden window of the engine's; the host then
    // makes it a child of its own window.
    owned->parking = CreateWindowExW(0, ParkingClass, L"", WS_OVERLAPPED, 0, 0, width, height, nullptr,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
    owned->view = CreateWindowExW(0, ViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                  height, owned->parking, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!owned->view)
        return nullptr;
    SetWindowLongPtrW(owned->view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.get()));
    // WM_TIMER arrives through the message loop, so the script starts 100 ms later at the earliest
    // and after the host has begun to pump messages.
    SetTimer(owned->view, ScriptTimer, 100, nullptr);
    auto *controller = new kestrin_view_controller;
    controller->engine = std::move(owned);
    return controller;
}

kestrin_engine *kestrin_view_controller_engine(kestrin_view_controller *controller)
{
    return controller->engine.get();
}

uintptr_t kestrin_view_controller_view_window(kestrin_view_controller *controller)
{
    return reinterpret_cast<uintptr_t>(controller->engine->view);
}

kestrin_plugin_registrar *kestrin_engine_plugin_registrar(kestrin_engine *engine, const char *plugin_name)
{
    // The same name gives the same registrar back. For a new name operator[] has already added the
    // empty slot, so size() counts it and ids start at 1.
    auto &slot = engine->registrars[plugin_name];
    if (!slot)
        slot.reset(
            new kestrin_plugin_registrar{engine, plugin_name, static_cast<int>(engine->registrars.size())});
    TestLogLine("registrar " + slot->name + " " + std::to_string(slot->id));
    return slot.get();
}

// Queues the callback but starts no frame; it runs when a frame is next produced, which
// kestrin_view_controller_force_redraw brings about.
void kestrin_engine_after_next_frame(kestrin_engine *engine, kestrin_frame_callback callback, void *context)
{
    TestLogLine("after_next_frame");
    engine->frameCallbacks.emplace_back(callback, context);
}

void kestrin_view_controller_force_redraw(kestrin_view_controller *controller)
{
    const std::string delay = Environment(L"KESTRIN_TEST_ENGINE_FRAME_DELAY_MS");
    TestLogLine("force_redraw");
    // Setting a timer that is still pending replaces it, so several calls before the frame produce
    // one frame. The call returns before the frame is drawn, with or without a delay.
    SetTimer(controller->engine->view, FrameTimer, delay.empty() ? USER_TIMER_MINIMUM : std::stoul(delay),
             nullptr);
}

// Returns 1 when the message was handled, with its answer in *result, and 0 to leave it to the
// host. Delegates come first, in the order they were added, and the first to claim a message ends
// the search.
int kestrin_view_controller_offer_top_level_message(kestrin_view_controller *controller, uintptr_t window,
                                                    unsigned message, uintptr_t wparam, intptr_t lparam,
                                                    intptr_t *result)
{
    kestrin_engine &engine = *controller->engine;
    for (const Delegate &delegate : engine.delegates)
        if (delegate.delegate(window, message, wparam, lparam, result, delegate.context))
            return 1;
    switch (message) {
    case WM_FONTCHANGE:
    case WM_DPICHANGED:
    case WM_DWMCOLORIZATIONCOLORCHANGED:
    case WM_CLOSE: {
        char line[32];
        std::snprintf(line, sizeof(line), "offered 0x%04x", message);
        TestLogLine(line);
        return 0;
    }
    case WM_APP + 1: {
        // Windows on a monitor left of or above the primary one have negative coordinates, so x
        // and y go through short: 0xFF9C becomes -100. Width and height stay unsigned.
        const auto x = static_cast<short>(LOWORD(wparam));
        const auto y = static_cast<short>(HIWORD(wparam));
        RECT suggested{x, y, x + LOWORD(lparam), y + HIWORD(lparam)};
        // 144 is 150 % of 96. SendMessageW returns after the window has handled the message, so
        // the rectangle on this stack lives long enough.
        SendMessageW(reinterpret_cast<HWND>(window), WM_DPICHANGED, MAKEWPARAM(144, 144),
                     reinterpret_cast<LPARAM>(&suggested));
        *result = 1;
        return 1;
    }
    case WM_APP + 2:
        TestLogLine("handled own message");
        *result = 4242;
        return 1;
    default:
        return 0;
    }
}

void kestrin_engine_reload_system_fonts(kestrin_engine *)
{
    TestLogLine("reload_system_fonts");
}

void kestrin_view_controller_destroy(kestrin_view_controller *controller)
{
    if (!controller)
        return;
    TestLogLine("view_controller_destroy");
    // The windows go before the engine, because ViewProcedure still reads it during DestroyWindow.
    // The view is destroyed by itself, since the host may have moved it out of the parking window.
    kestrin_engine &engine = *controller->engine;
    if (engine.view)
        DestroyWindow(engine.view);
    if (engine.parking)
        DestroyWindow(engine.parking);
    // The DC goes first: a bitmap cannot be deleted while it is selected into a DC.
    if (engine.frameDc)
        DeleteDC(engine.frameDc);
    if (engine.frameBitmap)
        DeleteObject(engine.frameBitmap);
    delete controller;
}

void kestrin_registrar_set_channel_handler(kestrin_plugin_registrar *registrar, const char *channel,
                                           kestrin_channel_handler handler, void *context)
{
    TestLogLine("channel " + std::string(channel) + " registrar " + std::to_string(registrar->id));
    // A later handler for the same channel replaces the earlier one.
    registrar->engine->channels[channel] = Channel{handler, context, registrar->id};
}

void kestrin_reply_send(kestrin_reply *reply, const uint8_t *data, size_t size)
{
    // A second answer is logged and replaces the first. The bytes are copied, so the caller's
    // buffer may go after the call.
    if (reply->sent)
        TestLogLine("reply sent twice");
    reply->data.assign(reinterpret_cast<const char *>(data), size);
    reply->sent = true;
}

uintptr_t kestrin_registrar_view_window(kestrin_plugin_registrar *registrar)
{
    return reinterpret_cast<uintptr_t>(registrar->engine->view);
}

void kestrin_registrar_add_top_level_delegate(kestrin_plugin_registrar *registrar,
                                              kestrin_top_level_delegate delegate, void *context)
{
    TestLogLine("top_level_delegate registrar " + std::to_string(registrar->id));
    registrar->engine->delegates.push_back(Delegate{delegate, context});
}

size_t kestrin_registrar_argument_count(kestrin_plugin_registrar *registrar)
{
    return registrar->engine->arguments.size();
}

const char *kestrin_registrar_argument(kestrin_plugin_registrar *registrar, size_t index)
{
    const auto &arguments = registrar->engine->arguments;
    // The pointer stays valid as long as the engine; an index past the end gives an empty string,
    // not null.
    return index < arguments.size() ? arguments[index].c_str() : "";
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // By now the program has destroyed its window object; its class must be gone with it.
    if (reason == DLL_PROCESS_DETACH) {
        WNDCLASSW found{};
        const BOOL registered = GetClassInfoW(GetModuleHandleW(nullptr), L"KestrinWindow", &found);
        TestLogLine("exit class_registered=" + std::to_string(registered ? 1 : 0));
    }
    return TRUE;
}
