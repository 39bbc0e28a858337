// The PostgREST subset under /rest/v1: every name from the request is looked up in the schema
// cache and quoted, every value is bound as a parameter, and anything outside the subset is
// refused with a 400 rather than ignored.
#include "Server.h"

#include <algorithm>
#include <set>

namespace localsupabase {

namespace {

struct RestFailure
{
    HttpAnswer answer;
};

[[noreturn]] void fail(int status, const std::string &code, const std::string &message,
                       const std::optional<std::string> &details = std::nullopt,
                       const std::optional<std::string> &hint = std::nullopt)
{
    throw RestFailure{restError(status, code, message, details, hint)};
}

[[noreturn]] void unsupported(const std::string &what)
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

struct SelectItem
{
    enum class Kind { Star, Column, Embed } kind = Kind::Column;
    std::string name;
    std::string alias; // empty: the name
    std::vector<SelectItem> children;
    std::string key() const { return alias.empty() ? name : alias; }
};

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
            ++m_pos;
            result.kind = SelectItem::Kind::Embed;
            if (m_pos < m_text.size() && m_text[m_pos] == ')')
                result.children.clear(); // "rel()" selects nothing of rel
            else
                result.children = list(depth + 1);
            if (m_pos >= m_text.size() || m_text[m_pos] != ')')
                error();
            ++m_pos;
        } else if (token == "*") {
            if (!result.alias.empty())
                error();
            result.kind = SelectItem::Kind::Star;
        }
        if (depth == 0 && m_pos < m_text.size() && m_text[m_pos] == ')')
            error();
        return result;
    }

    std::string m_text;
    size_t m_pos = 0;
};

// ---- filters, order

struct Filter
{
    std::string column;
    bool negate = false;
    std::string op;
    std::vector<std::string> values;
};

// The element list of in.(...): quoted elements may hold , ( ) and escape with a backslash.
std::vector<std::string> parseInList(const std::string &column, const std::string &text)
{
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        fail(400, "PGRST100", "failed to parse filter (in." + text + ")", "in needs a list: in.(a,b)",
             "column: " + column);
    std::vector<std::string> items;
    const std::string body = text.substr(1, text.size() - 2);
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
        if (i == body.size()) {
            items.emplace_back();
            break;
        }
    }
    return items;
}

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
    static const std::set<std::string> known{"match", "imatch", "isdistinct", "fts", "plfts", "phfts",
                                             "wfts",  "cs",     "cd",         "ov",  "sl",    "sr",
                                             "nxr",   "nxl",    "adj",        "and", "or",    "not"};
    if (comparisons.count(filter.op)) {
        filter.values.push_back(operand);
    } else if (filter.op == "in") {
        filter.values = parseInList(column, operand);
    } else if (filter.op == "is") {
        std::string lowered = operand;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        if (lowered != "null" && lowered != "true" && lowered != "false" && lowered != "unknown")
            fail(400, "PGRST100", "failed to parse filter (" + value + ")", std::nullopt,
                 "is accepts null, true, false and unknown");
        filter.values.push_back(lowered);
    } else if (known.count(filter.op) || filter.op.find('(') != std::string::npos) {
        unsupported("the operator " + filter.op);
    } else {
        fail(400, "PGRST100", "failed to parse filter (" + value + ")", "unknown operator " + filter.op);
    }
    for (const auto &v : filter.values)
        rejectNul(v);
    return filter;
}

struct OrderTerm
{
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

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
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        fail(400, "PGRST100", "failed to parse " + name + " parameter (" + text + ")");
    return std::stol(text);
}

// ---- Prefer

struct Preferences
{
    bool representation = false;
    std::string resolution; // "", merge-duplicates, ignore-duplicates
};

Preferences parsePrefer(const httplib::Request &request)
{
    Preferences preferences;
    const auto count = request.get_header_value_count("Prefer");
    for (size_t i = 0; i < count; ++i) {
        for (auto token : split(request.get_header_value("Prefer", i), ',')) {
            token = trim(token);
            if (token.empty())
                continue;
            if (token == "return=representation")
                preferences.representation = true;
            else if (token == "return=minimal" || token == "return=headers-only")
                preferences.representation = false;
            else if (token == "resolution=merge-duplicates" || token == "resolution=ignore-duplicates")
                preferences.resolution = token.substr(11);
            else if (token == "missing=default" || token == "missing=null" || token == "handling=lenient"
                     || token == "handling=strict")
                continue;
            else
                unsupported("the preference " + token);
        }
    }
    return preferences;
}

// ---- SQL building

class Sql
{
public:
    std::string param(const std::string &value)
    {
        rejectNul(value);
        params.push_back(value);
        return "$" + std::to_string(params.size());
    }
    std::string alias() { return "_t" + std::to_string(m_aliases++); }
    std::vector<Param> params;

private:
    int m_aliases = 0;
};

class QueryBuilder
{
public:
    QueryBuilder(SchemaCache &schema, Sql &sql)
        : m_schema(schema)
        , m_sql(sql)
    {
    }

    Table table(const std::string &name)
    {
        rejectNul(name);
        auto found = m_schema.table(name);
        if (!found) {
            m_schema.invalidate();
            found = m_schema.table(name);
        }
        if (!found)
            fail(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache");
        return *found;
    }

    const Column &column(const Table &table, const std::string &name)
    {
        const Column *found = table.column(name);
        if (!found) {
            m_schema.invalidate();
            fail(400, "42703", "column " + table.name + "." + name + " does not exist");
        }
        return *found;
    }

    // The select list of `table` read through `alias`, as "expr AS key" items.
    std::string columns(const Table &table, const std::string &alias, const std::vector<SelectItem> &items)
    {
        std::vector<std::string> parts;
        for (const auto &item : items) {
            switch (item.kind) {
            case SelectItem::Kind::Star:
                for (const auto &c : table.columns)
                    parts.push_back(alias + "." + quoteIdent(c.name) + " as " + quoteIdent(c.name));
                break;
            case SelectItem::Kind::Column:
                rejectNul(item.alias);
                parts.push_back(alias + "." + quoteIdent(column(table, item.name).name) + " as "
                                + quoteIdent(item.key()));
                break;
            case SelectItem::Kind::Embed:
                rejectNul(item.alias);
                parts.push_back("(" + embed(table, alias, item) + ") as " + quoteIdent(item.key()));
                break;
            }
        }
        if (parts.empty())
            return "";
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i)
            out += (i ? ", " : "") + parts[i];
        return out;
    }

    std::string where(const Table &table, const std::string &alias, const std::vector<Filter> &filters)
    {
        std::vector<std::string> conditions;
        for (const auto &filter : filters) {
            const std::string target = alias + "." + quoteIdent(column(table, filter.column).name);
            std::string condition;
            static const std::map<std::string, std::string> operators{
                {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
            if (auto op = operators.find(filter.op); op != operators.end()) {
                condition = target + " " + op->second + " " + m_sql.param(filter.values[0]);
            } else if (filter.op == "like" || filter.op == "ilike") {
                std::string pattern = filter.values[0];
                std::replace(pattern.begin(), pattern.end(), '*', '%');
                condition = target + (filter.op == "like" ? " like " : " ilike ") + m_sql.param(pattern);
            } else if (filter.op == "is") {
                condition = target + " is " + filter.values[0]; // one of four keywords, checked
            } else if (filter.op == "in") {
                if (filter.values.empty()) {
                    condition = "false";
                } else {
                    condition = target + " in (";
                    for (size_t i = 0; i < filter.values.size(); ++i)
                        condition += (i ? ", " : "") + m_sql.param(filter.values[i]);
                    condition += ")";
                }
            }
            conditions.push_back(filter.negate ? "not (" + condition + ")" : condition);
        }
        std::string out;
        for (size_t i = 0; i < conditions.size(); ++i)
            out += (i ? " and " : " where ") + conditions[i];
        return out;
    }

    std::string orderBy(const Table &table, const std::string &alias, const std::vector<OrderTerm> &terms)
    {
        std::string out;
        for (size_t i = 0; i < terms.size(); ++i) {
            const auto &term = terms[i];
            out += (i ? ", " : " order by ") + alias + "." + quoteIdent(column(table, term.column).name)
                + (term.descending ? " desc" : " asc");
            if (term.nullsFirst)
                out += *term.nullsFirst ? " nulls first" : " nulls last";
        }
        return out;
    }

private:
    // A many-to-one embedding is an object (or null); one-to-many is an array.
    std::string embed(const Table &parent, const std::string &parentAlias, const SelectItem &item)
    {
        auto target = m_schema.table(item.name);
        if (!target)
            fail(400, "PGRST200",
                 "Could not find a relationship between '" + parent.name + "' and '" + item.name
                     + "' in the schema cache");
        struct Candidate
        {
            ForeignKey key;
            bool toOne;
        };
        std::vector<Candidate> candidates;
        for (const auto &fk : m_schema.foreignKeys()) {
            if (fk.table == parent.name && fk.referencedTable == target->name)
                candidates.push_back({fk, true});
            else if (fk.table == target->name && fk.referencedTable == parent.name)
                candidates.push_back({fk, false});
        }
        if (candidates.empty())
            fail(400, "PGRST200",
                 "Could not find a relationship between '" + parent.name + "' and '" + target->name
                     + "' in the schema cache");
        if (candidates.size() > 1)
            fail(300, "PGRST201",
                 "Could not embed because more than one relationship was found for '" + parent.name
                     + "' and '" + target->name + "'");
        const auto &[key, toOne] = candidates.front();
        const std::string alias = m_sql.alias();
        std::string join;
        for (size_t i = 0; i < key.columns.size(); ++i) {
            const std::string &parentColumn = toOne ? key.columns[i] : key.referencedColumns[i];
            const std::string &targetColumn = toOne ? key.referencedColumns[i] : key.columns[i];
            join += i ? " and " : " where ";
            join += alias;
            join += '.';
            join += quoteIdent(targetColumn);
            join += " = ";
            join += parentAlias;
            join += '.';
            join += quoteIdent(parentColumn);
        }
        std::string list = columns(*target, alias, item.children);
        const std::string inner = "select " + (list.empty() ? std::string("") : list) + " from public."
            + quoteIdent(target->name) + " " + alias + join;
        if (toOne)
            return "select row_to_json(_e) from (" + inner + " limit 1) _e";
        return "select coalesce(json_agg(_e), '[]'::json) from (" + inner + ") _e";
    }

    SchemaCache &m_schema;
    Sql &m_sql;
};

// Which representation the client accepts: a JSON array (false) or a single object (true).
bool wantsSingleObject(const httplib::Request &request)
{
    const std::string accept = request.get_header_value("Accept");
    if (accept.empty())
        return false;
    bool json = false;
    for (auto type : split(accept, ',')) {
        type = trim(split(type, ';')[0]);
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
            return true;
        if (type == "application/json" || type == "*/*" || type == "application/*")
            json = true;
    }
    if (!json)
        fail(406, "PGRST107", "None of these media types are available: " + accept);
    return false;
}

void checkProfile(const httplib::Request &request, const char *header)
{
    if (request.has_header(header) && request.get_header_value(header) != "public")
        fail(406, "PGRST106", "The schema must be one of the following: public");
}

Json parseBody(const httplib::Request &request)
{
    const std::string type = request.get_header_value("Content-Type");
    if (!type.empty() && trim(split(type, ';')[0]) != "application/json")
        fail(415, "PGRST107", "Unsupported content type: " + type);
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        fail(400, "PGRST102", "Empty or invalid json");
    return body;
}

HttpAnswer singularMismatch(long count)
{
    return restError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                     "The result contains " + std::to_string(count) + " rows");
}

std::string contentRange(long count)
{
    return count == 0 ? "*/*" : "0-" + std::to_string(count - 1) + "/*";
}

} // namespace

std::optional<HttpAnswer> Server::resolveCaller(const httplib::Request &request, const Json &apiKeyClaims,
                                                Caller &caller)
{
    Json claims = apiKeyClaims;
    if (const auto token = bearerToken(request)) {
        auto verified = m_jwt.verify(*token, m_config.clockSkew);
        HttpAnswer answer;
        switch (verified.failure) {
        case Jwt::Failure::None:
            break;
        case Jwt::Failure::Expired:
            answer = restError(401, "PGRST303", "JWT expired");
            answer.headers.emplace_back("WWW-Authenticate",
                                        "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
            return answer;
        case Jwt::Failure::Malformed:
        case Jwt::Failure::BadSignature:
            answer = restError(401, "PGRST301", "No suitable key or wrong key type");
            answer.headers.emplace_back(
                "WWW-Authenticate",
                "Bearer error=\"invalid_token\", error_description=\"No suitable key or wrong key type\"");
            return answer;
        }
        claims = verified.claims;
    }
    const auto role = claims.find("role");
    caller.role = role != claims.end() && role->is_string() ? role->get<std::string>() : "anon";
    if (caller.role != "anon" && caller.role != "authenticated" && caller.role != "service_role") {
        HttpAnswer answer = restError(401, "PGRST301", "The role in the JWT is not one this server accepts");
        answer.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return answer;
    }
    caller.claims = claims;
    return std::nullopt;
}

void Server::handleRest(const httplib::Request &request, httplib::Response &response)
{
    Json apiKeyClaims;
    if (!checkApiKey(request, response, &apiKeyClaims))
        return;
    Caller caller;
    if (auto refused = resolveCaller(request, apiKeyClaims, caller)) {
        writeAnswer(response, *refused);
        return;
    }
    const std::string path = request.matches[1];
    HttpAnswer answer;
    try {
        if (path.rfind("rpc/", 0) == 0)
            answer = restRpc(request, caller, path.substr(4));
        else if (path.find('/') != std::string::npos)
            answer = restError(404, "PGRST125", "Invalid path specified in request URL");
        else
            answer = restTable(request, caller, path);
    } catch (const RestFailure &failure) {
        answer = failure.answer;
    } catch (const RollbackAnswer &rollback) {
        answer.status = rollback.status;
        answer.body = rollback.body;
    } catch (const PgError &error) {
        if (error.sqlState == "42P01" || error.sqlState == "42703" || error.sqlState == "42883")
            m_schema.invalidate();
        answer = restErrorFromPg(error, caller.role == "anon");
    }
    writeAnswer(response, answer);
}

HttpAnswer Server::restTable(const httplib::Request &request, const Caller &caller, const std::string &name)
{
    const std::string &method = request.method;
    if (method == "PUT")
        unsupported("PUT (use POST with Prefer: resolution=merge-duplicates)");
    checkProfile(request, method == "GET" ? "Accept-Profile" : "Content-Profile");
    const bool single = wantsSingleObject(request);
    const Preferences preferences = parsePrefer(request);

    Sql sql;
    QueryBuilder builder(m_schema, sql);
    const Table table = builder.table(name);

    std::vector<SelectItem> select{SelectItem{SelectItem::Kind::Star, "*", "", {}}};
    std::vector<Filter> filters;
    std::vector<OrderTerm> order;
    std::optional<long> limit, offset;
    std::optional<std::string> onConflict, columnsParam;
    for (const auto &[key, value] : request.params) {
        rejectNul(key);
        if (key == "select") {
            select = SelectParser(value).parse();
        } else if (key == "order") {
            order = parseOrder(value);
        } else if (key == "limit") {
            limit = parseCount("limit", value);
        } else if (key == "offset") {
            offset = parseCount("offset", value);
        } else if (key == "on_conflict") {
            onConflict = value;
        } else if (key == "columns") {
            columnsParam = value;
        } else if (key == "apikey") {
            continue;
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            unsupported("logical operators (" + key + ")");
        } else if (key.find('.') != std::string::npos) {
            unsupported("filters on embedded resources (" + key + ")");
        } else {
            filters.push_back(parseFilter(key, value));
        }
    }

    const std::string base = sql.alias(); // _t0

    if (method == "GET") {
        if (onConflict || columnsParam)
            unsupported("on_conflict or columns on a read");
        const std::string list = builder.columns(table, base, select);
        long rowLimit = std::min<long>(limit.value_or(m_config.maxRows), m_config.maxRows);
        std::string inner = "select " + list + " from public." + quoteIdent(table.name) + " " + base
            + builder.where(table, base, filters) + builder.orderBy(table, base, order) + " limit "
            + sql.param(std::to_string(rowLimit));
        if (offset)
            inner += " offset " + sql.param(std::to_string(*offset));
        return asCaller(caller, method, "/" + name, true, [&](PgConnection &connection) {
            HttpAnswer answer;
            if (single) {
                auto result = connection.exec("select to_json(_r)::text from (" + inner + ") _r", sql.params);
                if (result.rows() != 1)
                    return singularMismatch(result.rows());
                answer.body = result.value(0, 0);
                answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
                return answer;
            }
            auto result = connection.exec("select coalesce(json_agg(_r), '[]'::json)::text, count(*) from ("
                                              + inner + ") _r",
                                          sql.params);
            answer.body = result.value(0, 0);
            answer.headers.emplace_back("Content-Range", contentRange(std::stol(result.value(0, 1))));
            return answer;
        });
    }

    if (limit || offset || !order.empty())
        unsupported("limit, offset or order on a write");
    // Writes: the rows written come back through a CTE, shaped by select= like a read.
    const auto representation = [&](const std::string &writeSql, bool upsert) {
        return "with _w as (" + writeSql + " returning " + base + ".*"
            + (upsert ? ", (" + base + ".xmax = 0) as _kestrin_inserted"
                      : std::string(", true as _kestrin_inserted"))
            + ") select (select "
            + (single ? "to_json(_r)::text" : "coalesce(json_agg(_r), '[]'::json)::text") + " from (select "
            + builder.columns(table, "_t0", select) + " from _w _t0) _r" + (single ? " limit 1" : "")
            + "), (select count(*) from _w), (select count(*) from _w where _kestrin_inserted)";
    };

    if (method == "POST") {
        if (!filters.empty())
            unsupported("filters on an insert");
        const Json body = parseBody(request);
        std::vector<Json> rows;
        if (body.is_object())
            rows.push_back(body);
        else if (body.is_array())
            for (const auto &row : body) {
                if (!row.is_object())
                    fail(400, "PGRST102", "All array elements must be objects");
                rows.push_back(row);
            }
        else
            fail(400, "PGRST102", "Empty or invalid json");

        std::vector<std::string> keys;
        if (columnsParam) {
            for (const auto &c : split(*columnsParam, ','))
                keys.push_back(trim(
                    c.size() >= 2 && c.front() == '"' && c.back() == '"' ? c.substr(1, c.size() - 2) : c));
        } else if (!rows.empty()) {
            for (const auto &[key, value] : rows.front().items())
                keys.push_back(key);
            std::set<std::string> first(keys.begin(), keys.end());
            for (const auto &row : rows) {
                std::set<std::string> these;
                for (const auto &[key, value] : row.items())
                    these.insert(key);
                if (these != first)
                    fail(400, "PGRST102", "All object keys must match");
            }
        }
        std::vector<std::string> columnNames;
        for (const auto &key : keys) {
            rejectNul(key);
            const Column *c = table.column(key);
            if (!c) {
                m_schema.invalidate();
                fail(400, "PGRST204",
                     "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
            }
            columnNames.push_back(quoteIdent(c->name));
        }

        std::string conflict;
        const bool upsert = !preferences.resolution.empty();
        if (upsert) {
            std::vector<std::string> targets;
            if (onConflict) {
                for (const auto &c : split(*onConflict, ','))
                    targets.push_back(quoteIdent(builder.column(table, trim(c)).name));
            } else {
                if (table.primaryKey.empty())
                    fail(400, "42P10", "on_conflict is required: " + table.name + " has no primary key");
                for (const auto &c : table.primaryKey)
                    targets.push_back(quoteIdent(c));
            }
            conflict = " on conflict (";
            for (size_t i = 0; i < targets.size(); ++i)
                conflict += (i ? ", " : "") + targets[i];
            conflict += ")";
            if (preferences.resolution == "ignore-duplicates" || columnNames.empty()) {
                conflict += " do nothing";
            } else {
                conflict += " do update set ";
                for (size_t i = 0; i < columnNames.size(); ++i)
                    conflict += (i ? ", " : "") + columnNames[i] + " = excluded." + columnNames[i];
            }
        } else if (onConflict) {
            unsupported("on_conflict without Prefer: resolution=merge-duplicates or ignore-duplicates");
        }

        std::string insert;
        std::string columnList;
        for (size_t i = 0; i < columnNames.size(); ++i)
            columnList += (i ? ", " : "") + columnNames[i];
        if (rows.empty()) {
            HttpAnswer answer;
            answer.status = 201;
            if (preferences.representation)
                answer.body = single ? singularMismatch(0).body : "[]";
            if (single)
                answer.status = 406;
            return answer;
        }
        if (columnNames.empty()) {
            if (rows.size() > 1)
                unsupported("several rows without columns");
            insert = "insert into public." + quoteIdent(table.name) + " as " + base + " default values";
        } else {
            insert = "insert into public." + quoteIdent(table.name) + " as " + base + " (" + columnList
                + ") select " + columnList + " from json_populate_recordset(null::public."
                + quoteIdent(table.name) + ", " + sql.param(Json(rows).dump()) + "::json)";
        }
        insert += conflict;

        return asCaller(caller, method, "/" + name, false, [&](PgConnection &connection) {
            HttpAnswer answer;
            answer.status = 201;
            if (!preferences.representation && !single) {
                if (upsert) {
                    auto result = connection.exec(
                        "with _w as (" + insert + " returning (" + base
                            + ".xmax = 0) as i) select count(*), count(*) filter (where i) from _w",
                        sql.params);
                    const long total = std::stol(result.value(0, 0));
                    const long inserted = std::stol(result.value(0, 1));
                    if (preferences.resolution == "merge-duplicates" && total > 0 && inserted == 0)
                        answer.status = 200;
                } else {
                    connection.exec(insert, sql.params);
                }
                answer.headers.emplace_back("Content-Range", "*/*");
                return answer;
            }
            auto result = connection.exec(representation(insert, upsert), sql.params);
            const long total = std::stol(result.value(0, 1));
            const long inserted = std::stol(result.value(0, 2));
            if (single && total != 1)
                throw RollbackAnswer{406, singularMismatch(total).body};
            if (preferences.resolution == "merge-duplicates" && total > 0 && inserted == 0)
                answer.status = 200;
            if (preferences.representation) {
                answer.body = result.isNull(0, 0) ? "[]" : result.value(0, 0);
                if (single)
                    answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
            }
            return answer;
        });
    }

    if (onConflict || columnsParam)
        unsupported("on_conflict or columns on " + method);

    std::string write;
    if (method == "PATCH") {
        const Json body = parseBody(request);
        if (!body.is_object())
            fail(400, "PGRST102", "Empty or invalid json");
        std::string assignments;
        for (const auto &[key, value] : body.items()) {
            rejectNul(key);
            const Column *c = table.column(key);
            if (!c) {
                m_schema.invalidate();
                fail(400, "PGRST204",
                     "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
            }
            assignments
                += (assignments.empty() ? "" : ", ") + quoteIdent(c->name) + " = _j." + quoteIdent(c->name);
        }
        if (assignments.empty()) {
            HttpAnswer answer;
            answer.status = preferences.representation ? 200 : 204;
            if (preferences.representation)
                answer.body = "[]";
            return answer;
        }
        const std::string payload = sql.param(body.dump());
        write = "update public." + quoteIdent(table.name) + " as " + base + " set " + assignments
            + " from (select * from json_populate_record(null::public." + quoteIdent(table.name) + ", "
            + payload + "::json)) _j" + builder.where(table, base, filters);
    } else if (method == "DELETE") {
        write = "delete from public." + quoteIdent(table.name) + " as " + base
            + builder.where(table, base, filters);
    } else {
        unsupported("the method " + method);
    }

    return asCaller(caller, method, "/" + name, false, [&](PgConnection &connection) {
        HttpAnswer answer;
        if (!preferences.representation && !single) {
            connection.exec(write, sql.params);
            answer.status = 204;
            return answer;
        }
        auto result = connection.exec(representation(write, false), sql.params);
        const long total = std::stol(result.value(0, 1));
        if (single && total != 1)
            throw RollbackAnswer{406, singularMismatch(total).body};
        answer.status = preferences.representation ? 200 : 204;
        if (answer.status == 200) {
            answer.body = result.isNull(0, 0) ? "[]" : result.value(0, 0);
            if (single)
                answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
        }
        return answer;
    });
}

HttpAnswer Server::restRpc(const httplib::Request &request, const Caller &caller, const std::string &name)
{
    if (request.method != "POST")
        unsupported(request.method + " on functions (call them with POST)");
    checkProfile(request, "Content-Profile");
    const bool single = wantsSingleObject(request);
    parsePrefer(request);
    for (const auto &[key, value] : request.params)
        if (key != "apikey")
            unsupported("query parameters on function calls (" + key + ")");
    rejectNul(name);

    Json body = request.body.empty() ? Json::object() : parseBody(request);
    if (!body.is_object())
        fail(400, "PGRST102", "Function arguments must be a JSON object");

    std::vector<Function> candidates = m_schema.functions(name);
    if (candidates.empty()) {
        m_schema.invalidate();
        candidates = m_schema.functions(name);
    }
    std::set<std::string> given;
    for (const auto &[key, value] : body.items())
        given.insert(key);
    std::vector<const Function *> matches;
    for (const auto &candidate : candidates) {
        std::set<std::string> all(candidate.argNames.begin(), candidate.argNames.end());
        bool fits = std::includes(all.begin(), all.end(), given.begin(), given.end());
        const size_t required = candidate.argNames.size() - static_cast<size_t>(candidate.defaultCount);
        for (size_t i = 0; fits && i < required; ++i)
            fits = given.count(candidate.argNames[i]) > 0;
        if (fits)
            matches.push_back(&candidate);
    }
    if (matches.empty()) {
        std::string list;
        for (const auto &key : given)
            list += (list.empty() ? "" : ", ") + key;
        return restError(404, "PGRST202",
                         "Could not find the function public." + name + "(" + list + ") in the schema cache",
                         "Searched for the function public." + name
                             + (given.empty() ? " without parameters" : " with parameters " + list)
                             + ", but no matches were found in the schema cache.");
    }
    if (matches.size() > 1)
        return restError(300, "PGRST203",
                         "Could not choose the best candidate function between several overloads of public."
                             + name);
    const Function &function = *matches.front();

    std::vector<Param> params;
    std::vector<unsigned> types;
    std::string arguments;
    for (size_t i = 0; i < function.argNames.size(); ++i) {
        const auto found = body.find(function.argNames[i]);
        if (found == body.end())
            continue;
        if (function.argCategories[i] == 'A')
            unsupported("array arguments");
        if (found->is_null())
            params.emplace_back(std::nullopt);
        else if (found->is_string())
            params.emplace_back(found->get<std::string>());
        else
            params.emplace_back(found->dump());
        if (params.back())
            rejectNul(*params.back());
        types.push_back(function.argTypes[i]);
        arguments += (arguments.empty() ? "" : ", ") + quoteIdent(function.argNames[i]) + " := $"
            + std::to_string(params.size());
    }
    const std::string call = "public." + quoteIdent(function.name) + "(" + arguments + ")";

    return asCaller(caller, "POST", "/rpc/" + name, function.readOnly, [&](PgConnection &connection) {
        HttpAnswer answer;
        if (function.returnsVoid) {
            connection.exec("select " + call, params, types);
            answer.status = 204;
            return answer;
        }
        if (function.returnsSet) {
            if (single) {
                auto result = connection.exec("select to_json(_r)::text from " + call + " _r", params, types);
                if (result.rows() != 1)
                    throw RollbackAnswer{406, singularMismatch(result.rows()).body};
                answer.body = result.value(0, 0);
                answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
                return answer;
            }
            auto result = connection.exec(
                "select coalesce(json_agg(_r), '[]'::json)::text from " + call + " _r", params, types);
            answer.body = result.value(0, 0);
            return answer;
        }
        const std::string query = function.returnsComposite ? "select to_json(_r)::text from " + call + " _r"
                                                            : "select to_json(" + call + ")::text";
        auto result = connection.exec(query, params, types);
        answer.body = result.rows() == 0 || result.isNull(0, 0) ? "null" : result.value(0, 0);
        return answer;
    });
}

} // namespace localsupabase
