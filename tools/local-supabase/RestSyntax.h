#pragma once

#include "HttpAnswer.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The query-string syntax of the PostgREST subset: select lists, filters, order, limit and
// offset. Parsing knows no schema; names are checked against the catalogue when SQL is built.
namespace localsupabase {

// A refusal with the HTTP answer it gives.
struct RestFailure
{
    HttpAnswer answer;
};

[[noreturn]] void fail(int status, const std::string &code, const std::string &message,
                       const std::optional<std::string> &details = std::nullopt,
                       const std::optional<std::string> &hint = std::nullopt);
[[noreturn]] void unsupported(const std::string &what);

std::string trim(const std::string &text);
std::vector<std::string> split(const std::string &text, char separator);
void rejectNul(const std::string &text);

// Embedding follows foreign keys; real reads go two or three levels deep. The parser recurses
// once per level, and every level is a subquery.
constexpr int kMaxEmbedDepth = 8;

struct SelectItem
{
    enum class Kind { Star, Column, Embed } kind = Kind::Column;
    std::string name;
    std::string alias; // empty: the name
    std::vector<SelectItem> children;
    std::string key() const { return alias.empty() ? name : alias; }
};

std::vector<SelectItem> parseSelect(const std::string &text);

struct Filter
{
    std::string column;
    bool negate = false;
    std::string op;
    std::vector<std::string> values;
};

// The element list of in.(...): quoted elements may hold , ( ) and escape with a backslash.
std::vector<std::string> parseInList(const std::string &column, const std::string &text);
Filter parseFilter(const std::string &column, const std::string &value);

struct OrderTerm
{
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

// and=(…), or=(…) and their not. forms: filters and nested trees joined by one operator.
struct LogicTree
{
    bool negate = false;
    bool any = false; // or
    std::vector<Filter> filters;
    std::vector<LogicTree> trees;
};

// Trees nest no deeper than this: parsing recurses once per level.
constexpr int kMaxLogicDepth = 8;

// `key` is and, or, not.and or not.or; `text` the parenthesised list after the '='.
LogicTree parseLogicTree(const std::string &key, const std::string &text);

std::vector<OrderTerm> parseOrder(const std::string &text);
std::optional<long> parseCount(const std::string &name, const std::string &text);

// Everything a table request's query string says.
struct RestQuery
{
    std::vector<SelectItem> select{SelectItem{SelectItem::Kind::Star, "*", "", {}}};
    std::vector<Filter> filters;
    std::vector<LogicTree> logic;
    std::vector<OrderTerm> order;
    std::optional<long> limit, offset;
    bool filtered() const { return !filters.empty() || !logic.empty(); }
    std::optional<std::string> onConflict, columns;
};

// `params` as the HTTP server decoded them; throws RestFailure for what is malformed or outside
// the subset.
RestQuery parseRestQuery(const std::multimap<std::string, std::string> &params);

} // namespace localsupabase
