// The stand-in's reading of a REST query string (select, filters, order, limit, offset): any
// bytes give either a query or a refusal in PostgREST's shape, and the parts that clients
// quote read back as they were quoted.
#include "RestSyntax.h"

#include "Crypto.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace localsupabase;

namespace {

// Pairs as the HTTP server hands them over: split at '&', then at the first '='. (The server
// percent-decodes first; the parsers see arbitrary bytes either way.)
std::multimap<std::string, std::string> params(std::string_view query)
{
    std::multimap<std::string, std::string> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        pairs.emplace(std::string(pair.substr(0, eq)),
                      eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return pairs;
}

// An in-list element as a client writes it: in double quotes, '"' and '\' escaped.
std::string quoted(const std::string &element)
{
    std::string out = "\"";
    for (const char c : element) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

int depth(const std::vector<SelectItem> &items)
{
    int deepest = 0;
    for (const auto &item : items)
        if (item.kind == SelectItem::Kind::Embed)
            deepest = std::max(deepest, 1 + depth(item.children));
    return deepest;
}

void checkRefusal(const RestFailure &failure)
{
    if (failure.answer.status < 400 || failure.answer.status > 499)
        std::abort();
    const Json body = Json::parse(failure.answer.body); // throws, and so fails, when not JSON
    if (!body.is_object() || !body.at("code").is_string() || !body.at("message").is_string())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view query(reinterpret_cast<const char *>(data), size);
    try {
        const RestQuery parsed = parseRestQuery(params(query));
        if (depth(parsed.select) > kMaxEmbedDepth)
            std::abort();
        for (const auto &filter : parsed.filters) {
            if (filter.op != "in")
                continue;
            std::string list = "(";
            for (size_t i = 0; i < filter.values.size(); ++i)
                list += (i ? "," : "") + quoted(filter.values[i]);
            list += ")";
            if (parseInList(filter.column, list) != filter.values)
                std::abort();
        }
    } catch (const RestFailure &failure) {
        checkRefusal(failure);
    }
    return 0;
}
