#include "ChannelMessage.h"
#include "app_links_plugin.h"

#include <cctype>

namespace {

// An absolute URL: a scheme of two or more letters, digits, "+", "-" or "." starting with a
// letter, a colon and something after it. Two letters at least, so "C:\file" is not a link.
bool IsAbsoluteUrl(const std::string &text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || colon + 1 >= text.size())
        return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Answers with the link the program was started with, if any.
class AppLinksPlugin
{
public:
    explicit AppLinksPlugin(kestrin_plugin_registrar *registrar)
    {
        const size_t count = kestrin_registrar_argument_count(registrar);
        for (size_t i = 0; i < count; ++i) {
            const std::string argument = kestrin_registrar_argument(registrar, i);
            if (IsAbsoluteUrl(argument)) {
                m_initialLink = argument;
                break;
            }
        }
        kestrin_registrar_set_channel_handler(registrar, "kestrin/app_links", OnMessage, this);
    }

private:
    static void OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *context)
    {
        auto *self = static_cast<AppLinksPlugin *>(context);
        const ChannelMessage message = ChannelMessage::Parse(data, size);
        if (message.method == "getInitialLink") {
            if (self->m_initialLink.empty())
                ReplyOk(reply);
            else
                ReplyOk(reply, {self->m_initialLink});
        } else {
            ReplyError(reply, "unknown method " + message.method);
        }
    }

    std::string m_initialLink;
};

} // namespace

void kestrin_app_links_plugin_register(kestrin_plugin_registrar *registrar)
{
    // The engine keeps pointers to the plugin until the process ends.
    new AppLinksPlugin(registrar);
}
