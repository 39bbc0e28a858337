/*
 * Passes web and mail addresses from the app to the Windows shell. The register function installs
 * OnMessage on the channel; it parses each request, checks its argument with IsSingleToken and
 * HasWebOrMailScheme, and then answers canLaunch with that verdict or lets launch act on it.
 * Nothing is kept between requests, so launch runs the check itself and does not depend on an
 * earlier canLaunch.
 */
#include "ChannelMessage.h"
#include "url_launcher_plugin.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>

namespace {

// The schemes opened for the app: web pages and mail. Anything else (file:, a program path,
// a custom protocol) could start arbitrary programs and is refused.
bool HasWebOrMailScheme(const std::string &url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string rest = url.substr(colon + 1);
    if (scheme == "mailto")
        return !rest.empty();
    // After "http:", a rest of "//a" has size 3 and passes; "//" alone has size 2 and names no
    // host.
    return (scheme == "http" || scheme == "https") && rest.size() > 2 && rest.compare(0, 2, "//") == 0;
}

// No control characters or spaces: a URL the shell receives is one token.
bool IsSingleToken(const std::string &url)
{
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

void OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *)
{
    const ChannelMessage message = ChannelMessage::Parse(data, size);
    const std::string url = message.arguments.empty() ? std::string() : message.arguments.front();
    const bool allowed = message.arguments.size() == 1 && IsSingleToken(url) && HasWebOrMailScheme(url);
    if (message.method == "canLaunch") {
        ReplyOk(reply, {allowed ? "true" : "false"});
    } else if (message.method == "launch") {
        if (!allowed)
            return ReplyError(reply, "not a web or mail address");
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", Utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success as a value above 32; 31, for instance, means no program is
        // associated.
        if (result <= 32)
            return ReplyError(reply, "no program opens this address (" + std::to_string(result) + ")");
        ReplyOk(reply, {"true"});
    } else {
        ReplyError(reply, "unknown method " + message.method);
    }
}

} // namespace

void kestrin_url_launcher_plugin_register(kestrin_plugin_registrar *registrar)
{
    kestrin_registrar_set_channel_handler(registrar, "kestrin/url_launcher", OnMessage, nullptr);
}
