/*
 * Handles the "shareText" request by converting the text to UTF-16 and putting it on the clipboard
 * in the name of the engine's view window. The plugin object is the handler's context and keeps
 * the registrar, which is asked for that window on each request, so both must outlive the channel.
 */
#include "ChannelMessage.h"
#include "share_plugin.h"

#include <windows.h>

#include <cstring>

namespace {

// Places the text on the clipboard as Unicode text, replacing what was there.
bool CopyToClipboard(const std::wstring &text, HWND owner)
{
    // The terminating null is included: "abc" takes 4 units of 2 bytes, 8 in all.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return false;
    void *target = GlobalLock(memory);
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    // On success the system owns the memory and it must not be freed here; on failure it is still
    // ours, hence the GlobalFree below.
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!placed)
        GlobalFree(memory);
    return placed;
}

class SharePlugin
{
public:
    explicit SharePlugin(kestrin_plugin_registrar *registrar)
        : m_registrar(registrar)
    {
        kestrin_registrar_set_channel_handler(registrar, "kestrin/share", OnMessage, this);
    }

private:
    static void OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *context)
    {
        auto *self = static_cast<SharePlugin *>(context);
        const ChannelMessage message = ChannelMessage::Parse(data, size);
        if (message.method != "shareText")
            return ReplyError(reply, "unknown method " + message.method);
        // The text may span lines, which Parse has split into arguments: "shareText", "a", "b"
        // gives "a", a line break and "b".
        const std::string text = message.Rest(0);
        if (text.empty())
            return ReplyError(reply, "nothing to share");
        auto owner = reinterpret_cast<HWND>(kestrin_registrar_view_window(self->m_registrar));
        if (!CopyToClipboard(Utf8ToWide(text), owner))
            return ReplyError(reply, "the clipboard is not available");
        ReplyOk(reply, {"copied"});
    }

    kestrin_plugin_registrar *m_registrar;
};

} // namespace

void kestrin_share_plugin_register(kestrin_plugin_registrar *registrar)
{
    // The engine keeps pointers to the plugin until the process ends.
    new SharePlugin(registrar);
}
