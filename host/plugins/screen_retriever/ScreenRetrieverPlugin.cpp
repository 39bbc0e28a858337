/*
 * Answers three requests about the displays and the mouse pointer by asking Windows afresh each
 * time, with no state kept between messages. Monitors are turned into text lines by one shared
 * function, whose empty result means the monitor could not be read: a single display then gives an
 * error, while the full list just leaves it out.
 */
#include "ChannelMessage.h"
#include "screen_retriever_plugin.h"

#include <windows.h>

#include <shellscalingapi.h>

#include <cstdio>

namespace {

// One display a line: name, bounds (x, y, width, height), work area (x, y, width, height) and
// scale factor, tab-separated; physical pixels.
std::string DescribeMonitor(HMONITOR monitor)
{
    MONITORINFOEXW info{};
    // The size tells GetMonitorInfoW that this is the extended structure, so that it fills in
    // szDevice too.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return {};
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        dpiX = 96;
    const RECT &bounds = info.rcMonitor;
    const RECT &work = info.rcWork;
    char numbers[160];
    // Windows gives edges, the answer gives sizes: a monitor from left 2560 to right 4480 is
    // written as x 2560, width 1920. At 144 DPI the scale is 144 / 96, printed as 1.5. Positions
    // can be negative left of or above the primary display.
    std::snprintf(numbers, sizeof(numbers), "%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%g", bounds.left,
                  bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, work.left, work.top,
                  work.right - work.left, work.bottom - work.top, dpiX / 96.0);
    return WideToUtf8(info.szDevice) + '\t' + numbers;
}

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context)
{
    auto *lines = reinterpret_cast<std::vector<std::string> *>(context);
    const std::string line = DescribeMonitor(monitor);
    if (!line.empty())
        lines->push_back(line);
    return TRUE;
}

void OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *)
{
    const ChannelMessage message = ChannelMessage::Parse(data, size);
    if (message.method == "getPrimaryDisplay") {
        // The primary display has its top left corner at the origin, so this point finds it.
        const std::string line = DescribeMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
        if (line.empty())
            return ReplyError(reply, "no display");
        ReplyOk(reply, {line});
    } else if (message.method == "getAllDisplays") {
        std::vector<std::string> lines;
        // The callback runs before this call returns, so passing the address of a local list is
        // fine.
        EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&lines));
        ReplyOk(reply, lines);
    } else if (message.method == "getCursorScreenPoint") {
        POINT point{};
        if (!GetCursorPos(&point))
            return ReplyError(reply, "no pointer");
        ReplyOk(reply, {std::to_string(point.x) + '\t' + std::to_string(point.y)});
    } else {
        ReplyError(reply, "unknown method " + message.method);
    }
}

} // namespace

void kestrin_screen_retriever_plugin_register(kestrin_plugin_registrar *registrar)
{
    kestrin_registrar_set_channel_handler(registrar, "kestrin/screen_retriever", OnMessage, nullptr);
}
