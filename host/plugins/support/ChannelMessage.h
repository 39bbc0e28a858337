#pragma once

#include "kestrin_engine.h"

#include <optional>
#include <string>
#include <vector>

// The plugins' message format, shared with the app's side of each channel: UTF-8 text, one
// item a line. A request is the method name followed by its arguments; an answer is "ok"
// followed by the values, or "error" followed by a message.
struct ChannelMessage
{
    std::string method;
    std::vector<std::string> arguments;

    static ChannelMessage Parse(const uint8_t *data, size_t size);

    // The argument at index, when present and a whole decimal number within [minimum, maximum].
    std::optional<long long> Integer(size_t index, long long minimum, long long maximum) const;
    // The argument at index, when present and a finite decimal number greater than zero.
    std::optional<double> Positive(size_t index) const;
    // Every argument from index on, joined by line breaks (a text that may span lines).
    std::string Rest(size_t index) const;
};

void ReplyOk(kestrin_reply *reply, const std::vector<std::string> &values = {});
void ReplyError(kestrin_reply *reply, const std::string &message);

std::wstring Utf8ToWide(const std::string &text);
std::string WideToUtf8(const std::wstring &text);
