/*
 * Splits a request into a method and arguments, reads arguments as checked numbers or joined text,
 * and builds answers in the same line format. Bad or absent numbers come back as an empty
 * optional, so a handler can tell them from real values. The two converters link this UTF-8 text
 * to the wide strings of the Windows API.
 */
#include "ChannelMessage.h"

#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

ChannelMessage ChannelMessage::Parse(const uint8_t *data, size_t size)
{
    ChannelMessage message;
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    bool first = true;
    // The test includes start == size so that a final line break yields one last empty argument:
    // "m\n" gives method "m" and one empty argument. Empty input gives an empty method and no
    // arguments.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first)
            message.method = std::move(line);
        else
            message.arguments.push_back(std::move(line));
        first = false;
        start = end + 1;
    }
    return message;
}

std::optional<long long> ChannelMessage::Integer(size_t index, long long minimum, long long maximum) const
{
    if (index >= arguments.size() || arguments[index].empty())
        return std::nullopt;
    const char *begin = arguments[index].c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // The end check refuses trailing text: "42" passes, "42px" stops at "p" and does not.
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<double> ChannelMessage::Positive(size_t index) const
{
    if (index >= arguments.size() || arguments[index].empty())
        return std::nullopt;
    const char *begin = arguments[index].c_str();
    char *end = nullptr;
    const double value = std::strtod(begin, &end);
    // Overflow makes strtod return infinity, which isfinite refuses along with a written "inf" or
    // "nan".
    if (*end != '\0' || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

std::string ChannelMessage::Rest(size_t index) const
{
    std::string text;
    for (size_t i = index; i < arguments.size(); ++i) {
        // Breaks go only between arguments, none at the end; an index past the last argument gives
        // an empty text.
        if (i > index)
            text += '\n';
        text += arguments[i];
    }
    return text;
}

namespace {

void Send(kestrin_reply *reply, const std::string &head, const std::vector<std::string> &values)
{
    std::string text = head;
    // The break comes before each value, so "ok" with "copied" is sent as "ok\ncopied", and
    // without values as plain "ok".
    for (const std::string &value : values)
        text += '\n' + value;
    kestrin_reply_send(reply, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

} // namespace

void ReplyOk(kestrin_reply *reply, const std::vector<std::string> &values)
{
    Send(reply, "ok", values);
}

void ReplyError(kestrin_reply *reply, const std::string &message)
{
    Send(reply, "error", {message});
}

std::wstring Utf8ToWide(const std::string &text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // The first call only measures. With an explicit length no terminating null is counted, so the
    // result has exactly the text's units.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed);
    return result;
}

std::string WideToUtf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // As above, in bytes this time; for CP_UTF8 the last two arguments have to be null.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}
