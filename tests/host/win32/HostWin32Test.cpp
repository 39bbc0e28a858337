// Drives kestrin.exe (built with the test engine) under Wine: starts it with chosen registry
// values, arguments and engine switches, finds its window, sends it messages and reads back
// the window's state and the engine's log.
//
//   HostWin32Test <stage folder> <group>
//
// Each group is one CTest test; its rows run one after another and each prints PASS or FAIL.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring g_stage; // folder with kestrin.exe and its libraries
std::wstring g_testFolder; // this program's folder, with Launcher.exe
std::wstring g_logFolder; // one log file a run
// Set by wmain before each row, so that Fail can name the row without every check passing the name
// along.
std::string g_row;
int g_failures = 0;
// Cleared by wmain before a row and set by Fail; a row returns nothing, so this flag is how its
// outcome gets back to the loop in wmain.
bool g_rowFailed = false;
// Holds a lambda that points at the living Program: its constructor sets it and its destructor
// clears it. It is empty between runs, so test it before calling.
std::function<void()> g_dumpLog; // of the program the current row runs

// Records the failure but does not leave the row; the return in the CHECK macros does that.
// Because they call it before returning, the row's Program still exists here and its log can be
// printed.
void Fail(int line, const std::string &what)
{
    std::printf("  FAIL %s (line %d): %s\n", g_row.c_str(), line, what.c_str());
    if (g_dumpLog)
        g_dumpLog();
    g_rowFailed = true;
}

// The return leaves the enclosing function, so this fits only where nothing is returned, as in the
// row lambdas. Leaving the row runs the destructor of Program, which ends a program still running.
// The do/while makes the macro one statement, so it can stand between if and else without braces,
// as in ThemeRows.
#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            Fail(__LINE__, #condition);                                                                      \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

// Takes each argument once into a local, so an expression that waits, such as program.ExitCode(),
// is not run again for the message. Both types need a common == and a form of Show that a stream
// can print; the 0L and size_t(0) in the rows keep the two sides the same type.
#define CHECK_EQ(actual, expected)                                                                           \
    do {                                                                                                     \
        const auto actualValue = (actual);                                                                   \
        const auto expectedValue = (expected);                                                               \
        if (!(actualValue == expectedValue)) {                                                               \
            std::ostringstream message;                                                                      \
            message << #actual << " is " << Show(actualValue) << ", expected " << Show(expectedValue);       \
            Fail(__LINE__, message.str());                                                                   \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

// For types a stream prints by itself. The overloads for wide strings and Box are not templates,
// so they win over this one for their types.
template <typename T> T Show(const T &value)
{
    return value;
}
// For messages alone: a character outside ASCII becomes a question mark, so two different strings
// can look the same here although CHECK_EQ compared them in full.
std::string Show(const std::wstring &value)
{
    std::string result;
    for (wchar_t c : value)
        result += c < 128 ? static_cast<char>(c) : '?';
    return result;
}

// Converts in two calls, the first for the number of bytes and the second to fill them. The length
// is passed along, so no terminating zero is counted in. Empty text makes the first call return 0
// and gives an empty string.
std::string Utf8(const std::wstring &text)
{
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed,
                            nullptr, nullptr);
    return result;
}

// Gives the form in which the log shows an argument: "plain" becomes 706c61696e. Empty input
// becomes "-", so that an empty argument still leaves a mark on its line.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    // Read as unsigned, since a signed char above 127 would be a negative index: 0xc3 gives digits
    // 12 and 3, thus "c3".
    for (unsigned char c : bytes) {
        result += digits[c >> 4];
        result += digits[c & 15];
    }
    return result.empty() ? "-" : result;
}

// ---- Registry ------------------------------------------------------------------------------

const wchar_t *const DesktopKey = L"Control Panel\\Desktop";
const wchar_t *const ThemeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Writes to the registry of the current user, where the value outlasts the row and this process. A
// row therefore sets what it depends on before it starts the program, and wmain puts the values
// back at the end.
void SetDword(const wchar_t *key, const wchar_t *name, DWORD value)
{
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof(value));
}

// A value that is already absent is fine: the result is not looked at, and the state wanted is
// reached either way.
void DeleteValue(const wchar_t *key, const wchar_t *name)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
}

// ---- The program under test ----------------------------------------------------------------

struct Options
{
    // Needs a leading space, since it follows the closing quote of the path directly.
    std::wstring arguments; // appended to the quoted program path
    // Added to the environment the test itself runs in. The constructor of Program sets the log
    // path and the DLL overrides after copying this, so entries here with those names are
    // replaced.
    std::map<std::wstring, std::wstring> environment;
    DWORD creationFlags = 0;
    // Started through Launcher.exe as from the desktop: no console, no standard handles.
    bool fromDesktop = false;
};

// One run of the program: the constructor starts it, the other methods watch it from outside
// through its window, its process handle and its log file, and the destructor ends it. It owns the
// two process handles and g_dumpLog points at it, so keep it as a local of the row, one at a time,
// and do not copy it. With fromDesktop the process held here is Launcher.exe, not the program:
// ExitCode then speaks of the launcher, and Window, which compares process ids, does not fit.
class Program
{
public:
    explicit Program(const Options &options)
    {
        // Together with the process id this gives each run its own log: the second run of process
        // 312 writes 312-2.log.
        static int runs = 0;
        m_log = g_logFolder + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs)
            + L".log";
        // Process ids come round again, and the lines of an older log with the same name would
        // satisfy Has and WaitFor at once.
        DeleteFileW(m_log.c_str());
        const std::wstring kestrin = g_stage + L"\\kestrin.exe";
        std::wstring commandLine = L"\"" + kestrin + L"\"" + options.arguments;
        std::wstring program = kestrin;
        if (options.fromDesktop) {
            program = g_testFolder + L"\\Launcher.exe";
            // The launcher gets the whole command line of the program behind its own quoted path,
            // so the arguments keep their quoting.
            commandLine = L"\"" + program + L"\" " + commandLine;
        }

        // The child inherits this environment: set the switches for it, then take them back.
        std::map<std::wstring, std::wstring> environment = options.environment;
        environment[L"KESTRIN_TEST_LOG"] = m_log;
        // The program's own folder holds a logging stand-in for dwmapi.dll.
        environment[L"WINEDLLOVERRIDES"] = L"dwmapi=n,b;mscoree,mshtml=;winemenubuilder.exe=d";
        // CreateProcessW gets no environment block below, so the child takes a copy of this
        // process's environment at that moment. That works because rows run one after another; two
        // starts at once would mix their switches.
        for (const auto &[name, value] : environment)
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command line, hence the buffer of a string that is not
        // const. The stage folder becomes the current directory.
        m_started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   options.creationFlags, nullptr, g_stage.c_str(), &startup, &m_process)
            != FALSE;
        // A null value deletes the variable. A switch left behind, such as
        // KESTRIN_TEST_ENGINE_FAIL, would also reach the program of the next row.
        for (const auto &entry : environment)
            SetEnvironmentVariableW(entry.first.c_str(), nullptr);
        g_dumpLog = [this] { DumpLog(); };
    }

    ~Program()
    {
        // Comes first, because the lambda holds a pointer to this object and must not outlive it.
        g_dumpLog = nullptr;
        // Without a started process there are no handles to wait on or close.
        if (!m_started)
            return;
        // A wait of 0 asks whether the program still runs, as it may after a failed check left the
        // row early. Ending it keeps its window and message boxes away from later rows. The exit
        // code 99 is one that no row expects.
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }

    bool Started() const { return m_started; }

    // The program's top-level window, once it exists (hidden or not).
    HWND Window(DWORD timeoutMs = 20000)
    {
        // Each pass waits on the process instead of sleeping, so a program that ends early gives
        // null at once rather than after the whole timeout. The count adds up the waits alone:
        // 20000 ms means 1000 passes.
        for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
            HWND candidate = nullptr;
            // Passing the last candidate back in continues the search behind it. One look would
            // not do, as the first window of this class may belong to another process.
            while ((candidate = FindWindowExW(nullptr, candidate, L"KestrinWindow", nullptr))) {
                DWORD owner = 0;
                GetWindowThreadProcessId(candidate, &owner);
                if (owner == m_process.dwProcessId)
                    return candidate;
            }
            if (WaitForSingleObject(m_process.hProcess, 20) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }

    // The exit code, or -1 when the program has not ended within the time.
    long ExitCode(DWORD timeoutMs = 20000)
    {
        // Rows also use the -1 on purpose, with a short timeout, to show that the program is still
        // waiting.
        if (WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return static_cast<long>(code);
    }

    // Reads the file afresh at each call, so the result is a snapshot that may end in a line still
    // being written. A log that does not exist yet gives no lines. Once ExitCode has seen the
    // process end, its log no longer grows.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::ifstream file(m_log.c_str(), std::ios::binary);
        std::string line;
        while (std::getline(file, line))
            lines.push_back(line);
        return lines;
    }

    // Index of the first log line starting with prefix, or -1.
    int Find(const std::string &prefix) const
    {
        // A line shorter than the prefix does not match. The index serves to compare the order of
        // two events; both calls read the log anew, which does no harm as lines are added at the
        // end and earlier indexes stay valid.
        const auto lines = Log();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, prefix.size(), prefix) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // Being a prefix test, "frame 1" also finds "frame 1 visible=0", and "frame" finds "frame
    // callback" too. Give enough of the line to tell it from its neighbours.
    bool Has(const std::string &prefix) const { return Find(prefix) >= 0; }

    // Reads the log every 20 ms. It does not watch the process, so after an early end of the
    // program the full timeout still passes before the check fails.
    bool WaitFor(const std::string &prefix, DWORD timeoutMs = 20000) const
    {
        for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
            if (Has(prefix))
                return true;
            Sleep(20);
        }
        return false;
    }

    void DumpLog() const
    {
        for (const std::string &line : Log())
            std::printf("    | %s\n", line.c_str());
    }

private:
    std::wstring m_log;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

// The message box with this title that a program under test shows, once it is there.
HWND MessageBoxOf(const wchar_t *title, DWORD timeoutMs = 15000)
{
    // #32770 is the window class of system dialogs. The search goes by title and not by process,
    // because a program started through Launcher.exe has a process id that the test does not hold.
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        if (HWND box = FindWindowW(L"#32770", title))
            return box;
        Sleep(50);
    }
    return nullptr;
}

// The texts of a dialog's static controls, joined by line feeds.
std::wstring DialogText(HWND dialog)
{
    std::wstring text;
    HWND child = nullptr;
    // Walks the children by handing the last one back in. A control without text, as an icon can
    // be, gives length 0 and adds neither text nor a line feed.
    while ((child = FindWindowExW(dialog, child, L"Static", nullptr))) {
        wchar_t part[1024];
        if (GetWindowTextW(child, part, 1024) > 0)
            text += (text.empty() ? L"" : L"\n") + std::wstring(part);
    }
    return text;
}

// In physical pixels, because wmain makes this process per-monitor aware before any row runs.
RECT WindowRect(HWND window)
{
    RECT frame{};
    GetWindowRect(window, &frame);
    return frame;
}

// A position and a size instead of four edges, so that expected values and failure messages read
// like the sizes a row asks for.
struct Box
{
    long x, y, width, height;
    // Compares all four numbers; CHECK_EQ relies on it.
    bool operator==(const Box &other) const = default;
};
std::string Show(const Box &box)
{
    char text[80];
    std::snprintf(text, sizeof(text), "(%ld,%ld) %ldx%ld", box.x, box.y, box.width, box.height);
    return text;
}
// Width and height are differences of edges: left 10 and right 1290 give 1280.
Box BoxOf(const RECT &frame)
{
    return {frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top};
}

// The returned path goes into KESTRIN_TEST_ENGINE_SCRIPT. The name is widened byte by byte, so
// keep it ASCII. Binary mode writes the UTF-8 bytes and bare line feeds as given, and the file is
// closed on return, before the program starts. An older script of the same name is replaced.
std::wstring WriteScript(const std::string &name, const std::vector<std::string> &lines)
{
    const std::wstring path = g_logFolder + L"\\" + std::wstring(name.begin(), name.end()) + L".script";
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    for (const std::string &line : lines)
        file << line << '\n';
    return path;
}

// ---- Groups --------------------------------------------------------------------------------

struct Row
{
    std::string name;
    // Called after the function that built the row has returned, so a lambda here must capture by
    // value whatever it needs from there.
    std::function<void()> run;
};

// Each row starts the program under another system DPI and expects the 96 dpi window, 1280 x 720
// at 10,10, scaled by dpi / 96.
std::vector<Row> DpiRows()
{
    struct Case
    {
        const char *name;
        DWORD dpi;
        // For 120 dpi the factor is 1.25: 1280 becomes 1600, 720 becomes 900, and 10 becomes 12.5,
        // of which 12 is expected. For 144 it is 1.5, giving 15, 1920 and 1080.
        Box expected;
    };
    std::vector<Row> rows;
    for (const Case &c : {Case{"96 dpi", 96, {10, 10, 1280, 720}}, Case{"120 dpi", 120, {12, 12, 1600, 900}},
                          Case{"144 dpi", 144, {15, 15, 1920, 1080}}}) {
        rows.push_back({c.name, [c] {
                            SetDword(DesktopKey, L"LogPixels", c.dpi);
                            Program program({});
                            const HWND window = program.Window();
                            // Put back before the first CHECK, since a failing one leaves the row
                            // and later programs would start with the wrong DPI.
                            SetDword(DesktopKey, L"LogPixels", 96);
                            CHECK(window);
                            CHECK(program.WaitFor("frame 1"));
                            CHECK(program.Has("monitor_dpi " + std::to_string(c.dpi)));
                            CHECK_EQ(BoxOf(WindowRect(window)), c.expected);
                            // Posted, not sent: the call returns at once, and the wait for the end
                            // happens in ExitCode with its time limit.
                            PostMessageW(window, WM_CLOSE, 0, 0);
                            CHECK_EQ(program.ExitCode(), 0L);
                        }});
    }
    return rows;
}

// Covers the way from start to exit: the order of the steps up to the first shown frame, the
// arguments, a normal end, and failures with and without a desktop start.
std::vector<Row> StartRows()
{
    std::vector<Row> rows;
    rows.push_back({"hidden until the first frame, then shown", [] {
                        Options options;
                        // Time enough to look at the window before the frame, even on a busy machine.
                        options.environment[L"KESTRIN_TEST_ENGINE_FRAME_DELAY_MS"] = L"4000";
                        Program program(options);
                        const HWND window = program.Window();
                        CHECK(window);
                        CHECK(program.WaitFor("force_redraw"));
                        // Makes sure the look at the window falls within the delay. Had the frame
                        // come already, a visible window would be no mistake.
                        CHECK(!program.Has("frame 1"));
                        CHECK(!IsWindowVisible(window));
                        CHECK(program.WaitFor("after frame callback"));
                        CHECK(IsWindowVisible(window));
                        // The log tells the visibility at three moments: hidden at the frame,
                        // hidden as the callback begins, visible after it. So it is the callback
                        // that shows the window.
                        CHECK(program.Has("frame 1 visible=0"));
                        CHECK(program.Has("frame callback visible=0"));
                        CHECK(program.Has("after frame callback visible=1"));
                        // Created before the plugins, shown through the callback set after them.
                        CHECK(program.Find("view_controller_create") < program.Find("registrar app_links"));
                        CHECK(program.Find("registrar window_manager") < program.Find("after_next_frame"));
                        // The callback has to be in place before the redraw is asked for, or the
                        // first frame could pass without it and the window would stay hidden.
                        CHECK(program.Find("after_next_frame") < program.Find("force_redraw"));
                        // The view fills the client area as a child of the window.
                        HWND view = FindWindowExW(window, nullptr, L"KestrinTestEngineView", nullptr);
                        CHECK(view);
                        RECT client{};
                        RECT viewClient{};
                        GetClientRect(window, &client);
                        GetClientRect(view, &viewClient);
                        // Client rectangles start at 0,0, so what is compared is the size; that
                        // the view is a child follows from finding it under the window.
                        CHECK_EQ(BoxOf(viewClient), BoxOf(client));
                        PostMessageW(window, WM_CLOSE, 0, 0);
                        CHECK_EQ(program.ExitCode(), 0L);
                    }});
    rows.push_back(
        {"project description and arguments", [] {
             Options options;
             // A quoted argument with a space, a non-ASCII one, a lone surrogate alone
             // and inside a word, and an empty quoted one.
             options.arguments = L" plain \"with space\" Zo\u00eb \xD800 x\xDC00y \"\"";
             Program program(options);
             CHECK(program.Window());
             CHECK(program.WaitFor("frame 1"));
             CHECK(program.Has(
                 "engine_create base=data assets=data\\assets icu=data\\icudtl.dat app=data\\app.so "
                 "entry=default"));
             // The program's own path is not counted among the six.
             CHECK(program.Has("arguments 6"));
             CHECK(program.Has("argument 0 " + Hex("plain")));
             CHECK(program.Has("argument 1 " + Hex("with space")));
             CHECK(program.Has("argument 2 " + Hex("Zo\xc3\xab")));
             // Both arguments with a lone surrogate are expected as empty ones, the second without
             // its x and y. They keep their places, so the empty quoted argument is still number
             // 5.
             CHECK(program.Has("argument 3 -"));
             CHECK(program.Has("argument 4 -"));
             CHECK(program.Has("argument 5 -"));
             PostMessageW(program.Window(), WM_CLOSE, 0, 0);
             CHECK_EQ(program.ExitCode(), 0L);
         }});
    rows.push_back({"closing ends with 0, engine released, class unregistered", [] {
                        Program program({});
                        const HWND window = program.Window();
                        CHECK(window);
                        CHECK(program.WaitFor("after frame callback"));
                        PostMessageW(window, WM_CLOSE, 0, 0);
                        CHECK_EQ(program.ExitCode(), 0L);
                        // 0x0010 is WM_CLOSE: the engine is offered the message as well. These
                        // lines are read after the process has ended, when the log is complete.
                        CHECK(program.Has("offered 0x0010"));
                        CHECK(program.Has("view_controller_destroy"));
                        CHECK(program.Has("exit class_registered=0"));
                    }});
    for (const char *stage : {"engine", "view"}) {
        // The captured stage points at a string literal, which stays valid after the loop.
        rows.push_back(
            {std::string("failing ") + stage + " from the desktop shows the reason", [stage] {
                 Options options;
                 options.fromDesktop = true;
                 options.environment[L"KESTRIN_TEST_ENGINE_FAIL"]
                     = std::wstring(stage, stage + strlen(stage));
                 Program program(options);
                 const HWND box = MessageBoxOf(L"kestrin");
                 CHECK(box);
                 const std::string text = Utf8(DialogText(box));
                 // With a start position of 0, rfind can match at the very beginning alone, so 0
                 // means "starts with" and anything else is npos.
                 CHECK_EQ(text.rfind("kestrin could not start.", 0), size_t(0));
                 CHECK(text.find(std::string(stage) == "engine"
                                     ? "cannot load the app: data\\app.so: the test engine was told to fail"
                                     : "cannot create the view: the test engine was told to fail")
                       != std::string::npos);
                 CHECK(!program.Has("resync_output"));
                 // The program waits for the box to be closed.
                 CHECK_EQ(program.ExitCode(1000), -1L);
                 // This is the message the OK button sends to its dialog, so the box closes as
                 // after a click.
                 PostMessageW(box, WM_COMMAND, IDOK, 0);
                 // The process waited for is Launcher.exe. The row thus also needs the launcher to
                 // stay until the program ends and to hand on its exit code.
                 CHECK_EQ(program.ExitCode(15000), 1L);
             }});
    }
    for (const char *stage : {"engine", "view"}) {
        // Standard error is the test's pipe, where the diagnostic is seen.
        rows.push_back({std::string("failing ") + stage + " ends with 1, no message box", [stage] {
                            Options options;
                            options.environment[L"KESTRIN_TEST_ENGINE_FAIL"]
                                = std::wstring(stage, stage + strlen(stage));
                            Program program(options);
                            // A message box would wait for a click that never comes.
                            CHECK_EQ(program.ExitCode(15000), 1L);
                            CHECK(program.Has(std::string(stage) == "engine"
                                                  ? "engine_create failed"
                                                  : "view_controller_create failed"));
                            // Plugins come after the view in the start order, so neither failure
                            // may get as far as a registrar.
                            CHECK(!program.Has("registrar"));
                            // The short prefix covers both "frame 1" and "frame callback".
                            CHECK(!program.Has("frame"));
                            CHECK(program.Has("exit class_registered=0"));
                        }});
    }
    return rows;
}

// The "dwm attribute" lines come from the logging dwmapi.dll loaded in place of the system's,
// which makes the colour of the title bar readable as text.
std::vector<Row> ThemeRows()
{
    struct Case
    {
        const char *name;
        std::function<void()> set;
        const char *expected; // log line prefix, or nullptr: the title bar is left alone
    };
    // Attribute 20 is the dark mode switch of the title bar and runs opposite to the registry
    // value: AppsUseLightTheme 0 asks for dark, so value 1 is expected. In the log, size 4 is that
    // of a BOOL and window 1 means a valid window handle.
    const std::vector<Case> cases{
        {"dark apps: dark title bar", [] { SetDword(ThemeKey, L"AppsUseLightTheme", 0); },
         "dwm attribute 20 value 1 size 4 window 1"},
        {"light apps: light title bar", [] { SetDword(ThemeKey, L"AppsUseLightTheme", 1); },
         "dwm attribute 20 value 0 size 4 window 1"},
        {"value missing: left alone", [] { DeleteValue(ThemeKey, L"AppsUseLightTheme"); }, nullptr},
        {"text value: left alone",
         [] { RegSetKeyValueW(HKEY_CURRENT_USER, ThemeKey, L"AppsUseLightTheme", REG_SZ, L"0", 4); },
         nullptr},
        {"64-bit value: left alone",
         [] {
             // A zero of the wrong type would mean dark if the type were ignored, so a title bar
             // left alone shows that it is looked at. The same holds for the text "0" above.
             const unsigned long long zero = 0;
             RegSetKeyValueW(HKEY_CURRENT_USER, ThemeKey, L"AppsUseLightTheme", REG_QWORD, &zero,
                             sizeof(zero));
         },
         nullptr},
    };
    std::vector<Row> rows;
    for (const Case &c : cases) {
        rows.push_back({c.name, [c] {
                            // Comes before the start and replaces whatever the row before left, of
                            // any type.
                            c.set();
                            Program program({});
                            const HWND window = program.Window();
                            CHECK(window);
                            // The check for a missing line needs this wait: earlier, the line
                            // might just not have been written yet.
                            CHECK(program.WaitFor("frame 1"));
                            if (c.expected)
                                CHECK(program.Has(c.expected));
                            else
                                CHECK(!program.Has("dwm attribute"));
                            PostMessageW(window, WM_CLOSE, 0, 0);
                            CHECK_EQ(program.ExitCode(), 0L);
                        }});
    }
    rows.push_back({"switching to light while running", [] {
                        // Starting dark makes a later "value 0" line stand for the switch and not
                        // for the start.
                        SetDword(ThemeKey, L"AppsUseLightTheme", 0);
                        Program program({});
                        const HWND window = program.Window();
                        CHECK(window);
                        CHECK(program.WaitFor("dwm attribute 20 value 1"));
                        SetDword(ThemeKey, L"AppsUseLightTheme", 1);
                        // Sent, so it returns after the window has dealt with it and the log can
                        // be checked without waiting. The registry value has to be changed before
                        // this, as the message itself carries no theme. 0x0320 below is this
                        // message.
                        SendMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
                        CHECK(program.Has("offered 0x0320"));
                        CHECK(program.Has("dwm attribute 20 value 0"));
                        PostMessageW(window, WM_CLOSE, 0, 0);
                        CHECK_EQ(program.ExitCode(), 0L);
                    }});
    return rows;
}

// Sends its messages instead of posting them, so each effect can be checked on the next line
// without a wait.
std::vector<Row> MessageRows()
{
    std::vector<Row> rows;
    rows.push_back({"engine first, DPI change, font change, resize", [] {
                        Program program({});
                        const HWND window = program.Window();
                        CHECK(window);
                        CHECK(program.WaitFor("after frame callback"));

                        // A message the engine handles never reaches the window's own handling.
                        CHECK_EQ(SendMessageW(window, WM_APP + 2, 0, 0), static_cast<LRESULT>(4242));
                        CHECK(program.Has("handled own message"));

                        // The engine makes the window receive WM_DPICHANGED with this rectangle.
                        SendMessageW(window, WM_APP + 1, MAKEWPARAM(100, 50), MAKELPARAM(900, 700));
                        CHECK(program.Has("offered 0x02e0"));
                        // The parentheses around Box keep its commas from splitting the macro's
                        // arguments.
                        CHECK_EQ(BoxOf(WindowRect(window)), (Box{100, 50, 900, 700}));

                        SendMessageW(window, WM_FONTCHANGE, 0, 0);
                        // Find gives -1 for a missing line, which would pass the order check below
                        // as "earlier"; so its presence is checked first.
                        CHECK(program.Find("offered 0x001d") >= 0);
                        CHECK(program.Find("offered 0x001d") < program.Find("reload_system_fonts"));

                        // SWP_NOMOVE makes the two zeros count for nothing: the window changes its
                        // size alone, and the view has to follow to the new client area.
                        SetWindowPos(window, nullptr, 0, 0, 1000, 760, SWP_NOMOVE | SWP_NOZORDER);
                        HWND view = FindWindowExW(window, nullptr, L"KestrinTestEngineView", nullptr);
                        CHECK(view);
                        RECT client{};
                        RECT viewClient{};
                        GetClientRect(window, &client);
                        GetClientRect(view, &viewClient);
                        CHECK_EQ(BoxOf(viewClient), BoxOf(client));

                        PostMessageW(window, WM_CLOSE, 0, 0);
                        CHECK_EQ(program.ExitCode(), 0L);
                    }});
    return rows;
}

// Reads what another program put on the clipboard. Without text there the result is empty; when
// the clipboard cannot be opened it is a fixed text, so that the failed comparison tells the
// reason.
std::string ClipboardText()
{
    std::string text;
    if (!OpenClipboard(nullptr))
        return "(clipboard closed)";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        // The data stays the clipboard's own: it is copied while locked, then unlocked and not
        // freed.
        if (auto *wide = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = Utf8(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

std::vector<Row> PluginRows()
{
    std::vector<Row> rows;
    rows.push_back(
        {"registered in order, each with its own registrar; channels answer", [] {
             Options options;
             // The link comes second, behind a flag, so getInitialLink has to pick it out rather
             // than take the first argument.
             options.arguments = L" --flag kestrin://invite?code=7";
             // Each script line is a channel, a tab and a call. The \\n in these literals puts a
             // backslash and an n into the file, not a line feed, so a call with its arguments
             // stays on one line.
             options.environment[L"KESTRIN_TEST_ENGINE_SCRIPT"]
                 = WriteScript("plugins",
                               {
                                   "kestrin/app_links\tgetInitialLink",
                                   "kestrin/screen_retriever\tgetPrimaryDisplay",
                                   "kestrin/share\tshareText\\nKestrin invite \xc3\xbc",
                                   "kestrin/share\tshareText",
                                   "kestrin/url_launcher\tcanLaunch\\nhttps://portal.lorvix.app/x",
                                   "kestrin/url_launcher\tcanLaunch\\nhttps://a b",
                                   "kestrin/url_launcher\tlaunch\\nfile:///C:/windows/notepad.exe",
                                   "kestrin/url_launcher\tlaunch\\ncalc.exe",
                                   "kestrin/window_manager\tnoSuchMethod",
                               });
             Program program(options);
             const HWND window = program.Window();
             CHECK(window);
             CHECK(program.WaitFor("script done"));
             const char *names[]
                 = {"app_links", "screen_retriever", "share", "url_launcher", "window_manager"};
             // With -1 as the start, the first comparison also fails for a missing registrar,
             // whose index would be -1 as well; later ones must each lie behind the one before.
             int previous = -1;
             for (int i = 0; i < 5; ++i) {
                 const std::string id = std::to_string(i + 1);
                 const int registered = program.Find("registrar " + std::string(names[i]) + " " + id);
                 CHECK(registered > previous);
                 // A channel has to carry the same number as its plugin's registrar and be opened
                 // after it: for share both are 3.
                 CHECK(program.Find("channel kestrin/" + std::string(names[i]) + " registrar " + id)
                       > registered);
                 previous = registered;
             }
             // Number 5 is the registrar of window_manager, the last in the list above.
             CHECK(program.Has("top_level_delegate registrar 5"));

             CHECK(program.Has("reply kestrin/app_links ok|kestrin://invite?code=7"));
             // The primary display starts at 0,0. The tabs on both ends keep the numbers whole, so
             // a height of 1080 is not found within 10800.
             const std::string screen = "\t0\t0\t" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "\t"
                 + std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "\t";
             const auto lines = program.Log();
             bool screenFound = false;
             // Has looks at the start of a line, while the display's size stands somewhere inside
             // the reply, so the lines are searched here.
             for (const std::string &line : lines)
                 screenFound = screenFound
                     || (line.rfind("reply kestrin/screen_retriever ok|", 0) == 0
                         && line.find(screen) != std::string::npos);
             CHECK(screenFound);
             CHECK(program.Has("reply kestrin/share ok|copied"));
             // The reply "copied" is just the plugin's word for it; this looks at the clipboard
             // itself.
             CHECK_EQ(ClipboardText(), std::string("Kestrin invite \xc3\xbc"));
             CHECK(program.Has("reply kestrin/share error|nothing to share"));
             // Replies name the channel but not the method: true and false belong to the two
             // canLaunch steps, the address with a space being the one refused.
             CHECK(program.Has("reply kestrin/url_launcher ok|true"));
             CHECK(program.Has("reply kestrin/url_launcher ok|false"));
             CHECK(program.Has("reply kestrin/url_launcher error|not a web or mail address"));
             CHECK(program.Has("reply kestrin/window_manager error|unknown method noSuchMethod"));
             PostMessageW(window, WM_CLOSE, 0, 0);
             CHECK_EQ(program.ExitCode(), 0L);
         }});
    rows.push_back(
        {"window manager sizes, limits, titles and shows the window", [] {
             Options options;
             // The first frame comes late: the window is shown by the plugin alone.
             options.environment[L"KESTRIN_TEST_ENGINE_FRAME_DELAY_MS"] = L"6000";
             options.environment[L"KESTRIN_TEST_ENGINE_SCRIPT"]
                 = WriteScript("window-manager",
                               {
                                   "kestrin/window_manager\tensureInitialized",
                                   "kestrin/window_manager\twaitUntilReadyToShow",
                                   "kestrin/window_manager\tisFullScreen",
                                   "kestrin/window_manager\tisMaximized",
                                   "kestrin/window_manager\tisMinimized",
                                   "kestrin/window_manager\tsetSize\\n1200\\n800",
                                   "kestrin/window_manager\tsetMinimumSize\\n900\\n600\\n1",
                                   "kestrin/window_manager\tsetTitle\\nKestrin \xe2\x80\x94 test",
                                   "kestrin/window_manager\tshow",
                                   "kestrin/window_manager\tfocus",
                                   "kestrin/window_manager\tsetSize\\nwide\\n800",
                                   "kestrin/window_manager\tsetMinimumSize\\n900\\n600\\n0",
                               });
             Program program(options);
             const HWND window = program.Window();
             CHECK(window);
             CHECK(program.WaitFor("script done"));
             CHECK(program.Has("script done visible=1"));
             // Had the first frame come, its callback could have shown the window instead of the
             // plugin.
             CHECK(!program.Has("frame 1"));
             CHECK(IsWindowVisible(window));
             CHECK(program.Has("reply kestrin/window_manager ok|false"));
             // These two errors come from the steps with "wide" as a width and with a pixel ratio
             // of 0. A refused call must change nothing: the size checked below is still 1200 x
             // 800.
             CHECK(program.Has("reply kestrin/window_manager error|setSize needs a width and a height"));
             CHECK(program.Has("reply kestrin/window_manager error|setMinimumSize needs a width, a height "
                               "and a pixel ratio"));
             // The outer frame, borders and title bar included, is what has the size asked for.
             const Box frame = BoxOf(WindowRect(window));
             CHECK_EQ(frame.width, 1200L);
             CHECK_EQ(frame.height, 800L);
             wchar_t title[64] = {};
             GetWindowTextW(window, title, 64);
             // The dash U+2014 stands in the script as the bytes e2 80 94, so this also checks the
             // way from UTF-8 to the window title.
             CHECK_EQ(std::wstring(title), std::wstring(L"Kestrin \u2014 test"));
             // Smaller than the minimum: held at 900 x 600.
             SetWindowPos(window, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
             const Box limited = BoxOf(WindowRect(window));
             CHECK_EQ(limited.width, 900L);
             CHECK_EQ(limited.height, 600L);
             PostMessageW(window, WM_CLOSE, 0, 0);
             CHECK_EQ(program.ExitCode(), 0L);
         }});
    return rows;
}

std::wstring Absolute(const std::wstring &path)
{
    // A Unix path as CTest passes it reaches Wine's programs through drive Z:.
    std::wstring result = path;
    // /build/stage becomes Z:\build\stage. A path that does not start with a slash gets no drive
    // and has just its slashes turned.
    if (!result.empty() && result[0] == L'/')
        result = L"Z:" + result;
    for (wchar_t &c : result)
        if (c == L'/')
            c = L'\\';
    return result;
}

} // namespace

// Runs one group and answers through the exit code: 0 when every row passed, 1 when a row failed,
// 2 for wrong arguments or an unknown group. The folders have to be set before the first row, as
// Program and WriteScript build their paths from them.
int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: HostWin32Test <stage folder> <group>\n");
        return 2;
    }
    // Coordinates in physical pixels, as the program (per-monitor aware) sees them.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    g_stage = Absolute(argv[1]);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    g_testFolder = self;
    // Cuts off the file name: C:\t\HostWin32Test.exe leaves C:\t.
    g_testFolder = g_testFolder.substr(0, g_testFolder.find_last_of(L'\\'));
    g_logFolder = g_testFolder + L"\\logs";
    // Fails without harm when the folder is there from an earlier run.
    CreateDirectoryW(g_logFolder.c_str(), nullptr);

    // Holds functions rather than rows, so the rows of the chosen group alone are built.
    const std::map<std::wstring, std::function<std::vector<Row>()>> groups{
        {L"dpi", DpiRows},          {L"start", StartRows},    {L"theme", ThemeRows},
        {L"messages", MessageRows}, {L"plugins", PluginRows},
    };
    const auto group = groups.find(argv[2]);
    if (group == groups.end()) {
        std::fprintf(stderr, "unknown group\n");
        return 2;
    }
    int passed = 0;
    for (const Row &row : group->second()) {
        g_row = row.name;
        g_rowFailed = false;
        row.run();
        if (g_rowFailed)
            ++g_failures;
        else
            ++passed;
        std::printf("%s %s\n", g_rowFailed ? "FAIL" : "PASS", row.name.c_str());
        // Results so far reach the reader even if a later row hangs and this process is killed.
        std::fflush(stdout);
    }
    // Leave the shared prefix as the next group expects it.
    SetDword(DesktopKey, L"LogPixels", 96);
    // The theme rows leave behind the value of whichever came last.
    DeleteValue(ThemeKey, L"AppsUseLightTheme");
    std::printf("%d passed, %d failed\n", passed, g_failures);
    return g_failures == 0 ? 0 : 1;
}
