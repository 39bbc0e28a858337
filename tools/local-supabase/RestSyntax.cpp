/*
 * Turns the query parameters of a REST request, written in PostgREST syntax, into a RestQuery.
 * parseRestQuery picks a parser by parameter name: SelectParser and LogicParser are recursive
 * descents that walk one string with a cursor, while order, limit and offset need only splitting
 * or a digit check. Conditions from plain column parameters and from logic trees both end in
 * parseFilter, so operators follow the same rules in either place. Input that cannot be parsed, or
 * that uses a recognised but unimplemented feature, leaves through fail, which throws, so no
 * half-built query is returned.
 */
#include "RestSyntax.h"

#include <algorithm>
#include <set>

namespace localsupabase {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Maps only ASCII A to Z, so the result does not depend on the locale and the bytes of multi-byte
// characters pass through unchanged.
std::string lowered(std::string text)
{
    for (auto &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Grammar: a list is items separated by commas, and an item is "[alias:]name", optionally followed
// by a parenthesised list. For "id,owner:users(name)" the result is a column id and an embed of
// users with alias owner and the single child name. An instance parses once, since the cursor is
// never rewound.
class SelectParser
{
public:
    explicit SelectParser(std::string text)
        : m_text(std::move(text))
    {
    }

    std::vector<SelectItem> parse()
    {
        auto items = list(0);
        // list() stops at the first character that is not a comma, so leftovers such as the "c" in
        // "a(b)c" are caught only here.
        if (m_pos != m_text.size())
            error();
        return items;
    }

private:
    [[noreturn]] void error()
    {
        fail(400, "PGRST100", "failed to parse select parameter (" + m_text + ")",
             "unexpected input at position " + std::to_string(m_pos));
    }

    // Needs at least one item: an empty text, a leading comma or a trailing comma reaches item()
    // with an empty token and fails.
    std::vector<SelectItem> list(int depth)
    {
        std::vector<SelectItem> items;
        for (;;) {
            items.push_back(item(depth));
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            return items;
        }
    }

    SelectItem item(int depth)
    {
        const auto start = m_pos;
        // The token ends at a comma or parenthesis but not at a colon, so the alias and the name
        // arrive together and are separated below.
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != '(' && m_text[m_pos] != ')')
            ++m_pos;
        std::string token = trim(m_text.substr(start, m_pos - start));
        if (token.empty())
            error();
        if (token.find('"') != std::string::npos)
            unsupported("quoted names in select");
        if (token.find("->") != std::string::npos)
            unsupported("JSON paths in select");
        if (token.rfind("...", 0) == 0)
            unsupported("spread embedding");
        SelectItem result;
        // Must be tested before the single colon, otherwise "price::text" would be split as alias
        // "price" and name ":text".
        const auto cast = token.find("::");
        if (cast != std::string::npos)
            unsupported("casts in select");
        const auto colon = token.find(':');
        if (colon != std::string::npos) {
            result.alias = trim(token.substr(0, colon));
            token = trim(token.substr(colon + 1));
            if (result.alias.empty() || token.empty())
                error();
        }
        if (token.find('!') != std::string::npos)
            unsupported("embedding hints (" + token + ")");
        if (token.find('.') != std::string::npos)
            unsupported("qualified names in select (" + token + ")");
        result.name = token;
        if (m_pos < m_text.size() && m_text[m_pos] == '(') {
            // The top-level list has depth 0, so kMaxEmbedDepth embeds may nest inside each other.
            // The limit also bounds the recursion between item() and list().
            if (depth + 1 > kMaxEmbedDepth)
                fail(400, "PGRST100", "failed to parse select parameter (" + m_text + ")",
                     "embedding nests deeper than " + std::to_string(kMaxEmbedDepth) + " levels");
            ++m_pos;
            result.kind = SelectItem::Kind::Embed;
            if (m_pos < m_text.size() && m_text[m_pos] == ')')
                result.children.clear(); // "rel()" selects nothing of rel
            else
                result.children = list(depth + 1);
            // The nested list() leaves the cursor on the character that ended it. Anything but the
            // closing parenthesis means the embed is unclosed or has stray text, as in "a(b(c)d)".
            if (m_pos >= m_text.size() || m_text[m_pos] != ')')
                error();
            ++m_pos;
        } else if (token == "*") {
            if (!result.alias.empty())
                error();
            result.kind = SelectItem::Kind::Star;
        }
        // At depth 0 no parenthesis is open, so "a)" is an error. Deeper down the ')' belongs to
        // the enclosing embed, which consumes it.
        if (depth == 0 && m_pos < m_text.size() && m_text[m_pos] == ')')
            error();
        return result;
    }

    std::string m_text;
    size_t m_pos = 0;
};

// The list of a logic tree: "(item,item,…)" where an item is a nested tree
// ("and(…)", "not.or(…)") or "column.[not.]operator.value". A value is either double-quoted
// (backslash escapes the next character) or runs to the next ',' or ')'; an in-list keeps its
// parentheses and goes to parseInList as it stands.
class LogicParser
{
public:
    explicit LogicParser(std::string text)
        : m_text(std::move(text))
    {
    }

    // The key is the parameter name, such as "or" or "not.and", and the text is only the
    // parenthesised part. For nested trees start() is given a key cut from the text instead.
    LogicTree parse(const std::string &key)
    {
        LogicTree tree = start(key, 0);
        if (m_pos != m_text.size())
            error("unexpected input after the closing parenthesis");
        return tree;
    }

private:
    [[noreturn]] void error(const std::string &details)
    {
        fail(400, "PGRST100", "failed to parse logic tree (" + m_text + ")",
             details + " at position " + std::to_string(m_pos));
    }

    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    // Expects the cursor on '(' and leaves it just after the matching ')'. An empty "()" fails,
    // because item() demands a column.
    LogicTree start(std::string key, int depth)
    {
        // The outermost tree counts as depth 0, so at most kMaxLogicDepth trees nest, the
        // outermost included. This keeps the recursion bounded for long chains of "and(and(…".
        if (depth >= kMaxLogicDepth)
            error("logic trees nest deeper than " + std::to_string(kMaxLogicDepth) + " levels");
        LogicTree tree;
        if (key.rfind("not.", 0) == 0) {
            tree.negate = true;
            key = key.substr(4);
        }
        if (key != "and" && key != "or")
            error("expected and or or");
        tree.any = key == "or";
        if (!peek('('))
            error("expected (");
        ++m_pos;
        for (;;) {
            item(tree, depth);
            if (peek(',')) {
                ++m_pos;
                continue;
            }
            if (!peek(')'))
                error("expected , or )");
            ++m_pos;
            return tree;
        }
    }

    // Reads one member and files it under tree.trees or tree.filters. The two vectors are
    // separate, so the relative order of nested trees and plain conditions is not kept.
    void item(LogicTree &tree, int depth)
    {
        const auto begin = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '(' && m_text[m_pos] != ','
               && m_text[m_pos] != ')')
            ++m_pos;
        std::string head = m_text.substr(begin, m_pos - begin);
        if (head == "not" && peek('.')) {
            const auto after = m_pos + 1;
            // "not" followed by a dot opens a negated tree only when "and(" or "or(" comes next;
            // otherwise it is read as a column name, as in "not.eq.1".
            if (m_text.compare(after, 4, "and(") == 0 || m_text.compare(after, 3, "or(") == 0) {
                // The comparison above has already matched up to the parenthesis, so find
                // succeeds. For "not.or(a.eq.1)" the cursor lands on '(' and start() receives
                // "not.or".
                m_pos = m_text.find('(', after);
                tree.trees.push_back(start("not." + m_text.substr(after, m_pos - after), depth + 1));
                return;
            }
        }
        if ((head == "and" || head == "or") && peek('(')) {
            tree.trees.push_back(start(head, depth + 1));
            return;
        }
        const std::string column = trim(head);
        if (column.empty() || !peek('.'))
            error("expected column.operator.value");
        ++m_pos;
        // [not.]operator.
        std::string op;
        // Two rounds are enough for an optional "not" plus the operator: "not.eq.5" gives op
        // "not.eq." and leaves the cursor on "5", while "eq.5" stops after the first round.
        for (int part = 0; part < 2; ++part) {
            const auto opBegin = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != ','
                   && m_text[m_pos] != ')' && m_text[m_pos] != '(')
                ++m_pos;
            if (!peek('.'))
                error("expected column.operator.value");
            const std::string word = m_text.substr(opBegin, m_pos - opBegin);
            ++m_pos;
            op += word + ".";
            if (word != "not")
                break;
        }
        std::string value;
        // The list is copied with its quotes and backslashes intact, because parseInList decodes
        // them. Only enough is tracked here to see that the ')' in ("a)",b) lies inside quotes and
        // does not end the list.
        if (peek('(')) {
            const auto valueBegin = m_pos;
            bool quoted = false;
            while (m_pos < m_text.size() && (quoted || m_text[m_pos] != ')')) {
                if (m_text[m_pos] == '\\' && quoted)
                    ++m_pos;
                else if (m_text[m_pos] == '"')
                    quoted = !quoted;
                ++m_pos;
            }
            if (!peek(')'))
                error("unclosed list");
            ++m_pos;
            value = m_text.substr(valueBegin, m_pos - valueBegin);
        } else if (peek('"')) {
            // Here the quotes and escapes are removed at once, so a value may hold commas and
            // parentheses: "a,b" in quotes becomes the plain text a,b.
            ++m_pos;
            bool closed = false;
            while (m_pos < m_text.size()) {
                const char c = m_text[m_pos++];
                if (c == '\\' && m_pos < m_text.size()) {
                    value += m_text[m_pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                error("unterminated quoted value");
        } else {
            while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != ')')
                value += m_text[m_pos++];
        }
        // Rebuilds the form a plain parameter would have, e.g. "not.eq.5". Dots inside the value
        // survive, since parseFilter cuts only at the operator's dot.
        tree.filters.push_back(parseFilter(column, op + value));
    }

    std::string m_text;
    size_t m_pos = 0;
};

} // namespace

// Every failure in these parsers ends in this throw. The callers depend on it not returning: they
// carry on after a failed check without a return of their own.
void fail(int status, const std::string &code, const std::string &message,
          const std::optional<std::string> &details, const std::optional<std::string> &hint)
{
    throw RestFailure{restError(status, code, message, details, hint)};
}

// Shares status and code with plain syntax errors, so only the message tells a client that the
// feature is recognised but not implemented.
void unsupported(const std::string &what)
{
    fail(400, "PGRST100", "Unsupported by the local stand-in: " + what);
}

std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Keeps empty pieces and returns at least one element: "" gives one empty string and "a," gives
// "a" and "". parseOrder relies on this when it reads pieces[0].
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

void rejectNul(const std::string &text)
{
    if (text.find('\0') != std::string::npos)
        fail(400, "PGRST100", "Values must not contain NUL characters");
}

// ---- select=

std::vector<SelectItem> parseSelect(const std::string &text)
{
    return SelectParser(text).parse();
}

// ---- filters, order

std::vector<std::string> parseInList(const std::string &column, const std::string &text)
{
    // The size test comes first because front() and back() must not be called on an empty string.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        fail(400, "PGRST100", "failed to parse filter (in." + text + ")", "in needs a list: in.(a,b)",
             "column: " + column);
    std::vector<std::string> items;
    const std::string body = text.substr(1, text.size() - 2);
    // "()" is a list with no elements, whereas a pair of quotes inside the parentheses is a list
    // holding one empty string.
    if (body.empty())
        return items;
    size_t i = 0;
    for (;;) {
        std::string item;
        if (i < body.size() && body[i] == '"') {
            ++i;
            bool closed = false;
            while (i < body.size()) {
                const char c = body[i++];
                if (c == '\\' && i < body.size()) {
                    item += body[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    item += c;
                }
            }
            // After a closing quote only a comma or the end may follow, so text glued to a quoted
            // element is rejected with the same message as a missing quote.
            if (!closed || (i < body.size() && body[i] != ','))
                fail(400, "PGRST100", "failed to parse filter (in." + text + ")",
                     "unterminated quoted element");
        } else {
            while (i < body.size() && body[i] != ',') {
                if (body[i] == '(' || body[i] == ')' || body[i] == '"')
                    fail(400, "PGRST100", "failed to parse filter (in." + text + ")",
                         "quote elements that contain , ( ) or \"");
                item += body[i++];
            }
        }
        items.push_back(item);
        if (i >= body.size())
            break;
        ++i; // the comma
        // A trailing comma stands for a last empty element: "(a,)" gives a and an empty string.
        if (i == body.size()) {
            items.emplace_back();
            break;
        }
    }
    return items;
}

// Splits "[not.]operator.operand". For "not.in.(1,2)" it sets negate, takes "in" as the operator
// and hands "(1,2)" to parseInList; "eq.1.5" keeps the operand "1.5" because only the first dot
// separates.
Filter parseFilter(const std::string &column, const std::string &value)
{
    Filter filter;
    filter.column = column;
    std::string rest = value;
    if (rest.rfind("not.", 0) == 0) {
        filter.negate = true;
        rest = rest.substr(4);
    }
    const auto dot = rest.find('.');
    if (dot == std::string::npos)
        fail(400, "PGRST100", "failed to parse filter (" + value + ")", std::nullopt,
             "Filters look like column=operator.value, e.g. id=eq.1");
    filter.op = rest.substr(0, dot);
    const std::string operand = rest.substr(dot + 1);
    static const std::set<std::string> comparisons{"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike"};
    // Operators that are recognised but not implemented; listing them lets the error say
    // "unsupported" instead of "unknown operator".
    static const std::set<std::string> known{"match", "imatch", "isdistinct", "fts", "plfts", "phfts",
                                             "wfts",  "cs",     "cd",         "ov",  "sl",    "sr",
                                             "nxr",   "nxl",    "adj",        "and", "or",    "not"};
    if (comparisons.count(filter.op)) {
        filter.values.push_back(operand);
    } else if (filter.op == "in") {
        filter.values = parseInList(column, operand);
    } else if (filter.op == "is") {
        // The keyword is stored in lower case, so "is.NULL" and "is.null" give the same filter.
        const std::string keyword = lowered(operand);
        if (keyword != "null" && keyword != "true" && keyword != "false" && keyword != "unknown")
            fail(400, "PGRST100", "failed to parse filter (" + value + ")", std::nullopt,
                 "is accepts null, true, false and unknown");
        // A '(' in the operator catches forms with a modifier, such as "like(any)", which the set
        // of names would miss.
        filter.values.push_back(keyword);
    } else if (known.count(filter.op) || filter.op.find('(') != std::string::npos) {
        unsupported("the operator " + filter.op);
    } else {
        fail(400, "PGRST100", "failed to parse filter (" + value + ")", "unknown operator " + filter.op);
    }
    for (const auto &v : filter.values)
        rejectNul(v);
    return filter;
}

LogicTree parseLogicTree(const std::string &key, const std::string &text)
{
    return LogicParser(text).parse(key);
}

// Each term is "column[.asc|.desc][.nullsfirst|.nullslast]", so "a.desc.nullslast,b" yields two
// terms. Modifiers that are absent leave OrderTerm's defaults in place, and an empty term fails.
std::vector<OrderTerm> parseOrder(const std::string &text)
{
    std::vector<OrderTerm> terms;
    for (const auto &part : split(text, ',')) {
        if (part.find('(') != std::string::npos)
            unsupported("ordering by embedded columns");
        auto pieces = split(part, '.');
        OrderTerm term;
        term.column = trim(pieces[0]);
        if (term.column.empty())
            fail(400, "PGRST100", "failed to parse order (" + text + ")");
        bool direction = false, nulls = false;
        for (size_t i = 1; i < pieces.size(); ++i) {
            const auto &modifier = pieces[i];
            // A direction is accepted only once and only before the nulls modifier, so
            // "a.nullsfirst.desc" is an error.
            if ((modifier == "asc" || modifier == "desc") && !direction && !nulls) {
                term.descending = modifier == "desc";
                direction = true;
            } else if ((modifier == "nullsfirst" || modifier == "nullslast") && !nulls) {
                term.nullsFirst = modifier == "nullsfirst";
                nulls = true;
            } else {
                fail(400, "PGRST100", "failed to parse order (" + text + ")",
                     "unexpected \"" + modifier + "\" expecting asc, desc, nullsfirst or nullslast");
            }
        }
        terms.push_back(term);
    }
    return terms;
}

std::optional<long> parseCount(const std::string &name, const std::string &text)
{
    // Nine digits at most means 999999999 at most, which fits even a 32-bit long, so std::stol
    // cannot overflow. Signs, spaces and decimal points are refused because they are not digits.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isDigit))
        fail(400, "PGRST100", "failed to parse " + name + " parameter (" + text + ")");
    return std::stol(text);
}

RestQuery parseRestQuery(const std::multimap<std::string, std::string> &params)
{
    RestQuery query;
    for (const auto &[key, value] : params) {
        rejectNul(key);
        // Reserved names are matched before columns, so a column called "limit" or "order" cannot
        // be filtered through a plain parameter.
        if (key == "select") {
            query.select = parseSelect(value);
        } else if (key == "order") {
            query.order = parseOrder(value);
        } else if (key == "limit") {
            query.limit = parseCount("limit", value);
        } else if (key == "offset") {
            query.offset = parseCount("offset", value);
        } else if (key == "on_conflict") {
            query.onConflict = value;
        } else if (key == "columns") {
            query.columns = value;
        } else if (key == "apikey") {
            continue;
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            query.logic.push_back(parseLogicTree(key, value));
        } else if (key.find('.') != std::string::npos) {
            unsupported("filters on embedded resources (" + key + ")");
        } else {
            query.filters.push_back(parseFilter(key, value));
        }
    }
    return query;
}

} // namespace localsupabase
