// The PostgREST subset under /rest/v1: every name from the request is looked up in the schema
// cache and quoted, every value is bound as a parameter, and anything outside the subset is
// refused with a 400 rather than ignored.
#include "JsonInput.h"
#include "RestSyntax.h"
#include "Server.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace localsupabase {

namespace {

// ---- Prefer

struct Preferences
{
    // Writes leave their rows out of the answer unless this is set.
    bool representation = false;
    std::string resolution; // "", merge-duplicates, ignore-duplicates
    bool missingDefault = false; // columns a row lacks take their default, not null
    bool countExact = false; // the total goes into Content-Range
};

// Reads each Prefer header and each comma-separated token in it, later tokens overriding earlier
// ones. An unknown preference ends the request instead of being skipped, so a client learns that
// it had no effect.
Preferences parsePrefer(const httplib::Request &request)
{
    Preferences preferences;
    const auto count = request.get_header_value_count("Prefer");
    for (size_t i = 0; i < count; ++i) {
        for (auto token : split(request.get_header_value("Prefer", i), ',')) {
            token = trim(token);
            if (token.empty())
                continue;
            // Among the branches here, substr(11) cuts off "resolution=", which has 11 characters:
            // "resolution=merge-duplicates" leaves "merge-duplicates".
            if (token == "return=representation")
                preferences.representation = true;
            else if (token == "return=minimal" || token == "return=headers-only")
                preferences.representation = false;
            else if (token == "resolution=merge-duplicates" || token == "resolution=ignore-duplicates")
                preferences.resolution = token.substr(11);
            else if (token == "missing=default" || token == "missing=null")
                preferences.missingDefault = token == "missing=default";
            else if (token == "count=exact")
                preferences.countExact = true;
            else if (token == "handling=lenient" || token == "handling=strict")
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
    // Binds a value and returns its placeholder: the first call gives $1, the second $2. The
    // number is the position in `params`, so entries must not be removed or reordered once SQL
    // text refers to them.
    std::string param(const std::string &value)
    {
        // PgConnection::exec passes values as C strings without lengths, so a NUL byte would cut
        // the value short.
        rejectNul(value);
        params.push_back(value);
        return "$" + std::to_string(params.size());
    }
    // One counter serves the whole statement (_t0, _t1, ...), which keeps nested embeddings from
    // reusing an outer alias.
    std::string alias() { return "_t" + std::to_string(m_aliases++); }
    std::vector<Param> params;

private:
    int m_aliases = 0;
};

// Turns parsed request parts into SQL fragments. Fragments of one statement must share the same
// Sql object, since their placeholders and aliases are numbered there. A bad name is reported by
// throwing, so the methods return only usable text.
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
            // The table may have been created after the cache was filled, so a miss is looked up
            // once more against fresh data.
            m_schema.invalidate();
            found = m_schema.table(name);
        }
        if (!found)
            fail(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache");
        // Returned by value: the caller's copy stays usable when the cache is invalidated later in
        // the request.
        return *found;
    }

    // The reference points into `table`, which must outlive it. A miss is not retried, because
    // `table` is a copy that a reload would not change; the invalidation helps the next request.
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
                // A star stands for the table's own columns and brings in no embedded tables.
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
                // The embedding becomes a scalar subquery that refers to `alias`, so it is
                // evaluated for each row of the outer query.
                parts.push_back("(" + embed(table, alias, item) + ") as " + quoteIdent(item.key()));
                break;
            }
        }
        // PostgreSQL accepts a select with no columns, so an empty list is valid and gives rows
        // without fields.
        if (parts.empty())
            return "";
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i)
            out += (i ? ", " : "") + parts[i];
        return out;
    }

    // Builds one comparison with its values bound. Except for `in`, the operators read values[0],
    // so such a filter must arrive with at least one value.
    std::string condition(const Table &table, const std::string &alias, const Filter &filter)
    {
        const std::string target = alias + "." + quoteIdent(column(table, filter.column).name);
        std::string condition;
        // For example, age=gte.18 becomes _t0.age >= $1, quoting aside, with "18" bound as text
        // and typed by PostgreSQL from the column.
        static const std::map<std::string, std::string> operators{
            {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
        if (auto op = operators.find(filter.op); op != operators.end()) {
            condition = target + " " + op->second + " " + m_sql.param(filter.values[0]);
        } else if (filter.op == "like" || filter.op == "ilike") {
            std::string pattern = filter.values[0];
            // A star is the wildcard in the URL form: "Ka*" becomes "Ka%". Any % or _ already in
            // the value also acts as a wildcard.
            std::replace(pattern.begin(), pattern.end(), '*', '%');
            condition = target + (filter.op == "like" ? " like " : " ilike ") + m_sql.param(pattern);
        } else if (filter.op == "is") {
            // SQL takes a keyword after `is`, not a parameter, so this value goes into the text
            // itself.
            condition = target + " is " + filter.values[0]; // one of four keywords, checked
        } else if (filter.op == "in") {
            // SQL has no empty "in ()". An empty list matches nothing, and its negation matches
            // every row.
            if (filter.values.empty()) {
                condition = "false";
            } else {
                condition = target + " in (";
                for (size_t i = 0; i < filter.values.size(); ++i)
                    condition += (i ? ", " : "") + m_sql.param(filter.values[i]);
                condition += ")";
            }
        }
        // The brackets make `not` cover the whole comparison. A comparison with a null column
        // yields null, which `not` leaves null, so such a row matches neither eq nor its negation.
        return filter.negate ? "not (" + condition + ")" : condition;
    }

    // Renders an and/or group by recursion. For example, or=(a.eq.1,b.eq.2) becomes ((_t0.a = $1)
    // or (_t0.b = $2)), quoting aside. Filters come before nested groups whatever their order in
    // the request, which does not alter the logic.
    std::string tree(const Table &table, const std::string &alias, const LogicTree &logic)
    {
        std::vector<std::string> parts;
        for (const auto &filter : logic.filters)
            parts.push_back("(" + condition(table, alias, filter) + ")");
        for (const auto &nested : logic.trees)
            parts.push_back(tree(table, alias, nested));
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i)
            out += (i ? (logic.any ? " or " : " and ") : "") + parts[i];
        // The outer brackets keep an `or` inside this group from mixing with an `and` around it.
        return (logic.negate ? "not (" : "(") + out + ")";
    }

    // Joins filters and logic groups with `and`, giving an empty string when there are none. Each
    // call binds its values anew, so using the same query twice in one statement gives two sets of
    // placeholders.
    std::string where(const Table &table, const std::string &alias, const RestQuery &query)
    {
        std::vector<std::string> conditions;
        for (const auto &filter : query.filters)
            conditions.push_back(condition(table, alias, filter));
        for (const auto &logic : query.logic)
            conditions.push_back(tree(table, alias, logic));
        std::string out;
        for (size_t i = 0; i < conditions.size(); ++i)
            out += (i ? " and " : " where ") + conditions[i];
        return out;
    }

    // Column names are checked and quoted here, and directions come from fixed words, so no
    // request text enters the clause directly.
    std::string orderBy(const Table &table, const std::string &alias, const std::vector<OrderTerm> &terms)
    {
        std::string out;
        for (size_t i = 0; i < terms.size(); ++i) {
            const auto &term = terms[i];
            out += (i ? ", " : " order by ") + alias + "." + quoteIdent(column(table, term.column).name)
                + (term.descending ? " desc" : " asc");
            // Left unset, PostgreSQL's own rule applies: nulls last when ascending, first when
            // descending.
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
        // A foreign key linking the two tables, with the side that holds it: `toOne` is true when
        // the parent's rows carry the key.
        struct Candidate
        {
            ForeignKey key;
            bool toOne;
        };
        std::vector<Candidate> candidates;
        for (const auto &fk : m_schema.foreignKeys()) {
            // If messages refers to users, embedding users in messages gives one object, while
            // embedding messages in users gives an array. A table that refers to itself matches
            // this first test and is treated as to-one.
            if (fk.table == parent.name && fk.referencedTable == target->name)
                candidates.push_back({fk, true});
            else if (fk.table == target->name && fk.referencedTable == parent.name)
                candidates.push_back({fk, false});
        }
        if (candidates.empty())
            fail(400, "PGRST200",
                 "Could not find a relationship between '" + parent.name + "' and '" + target->name
                     + "' in the schema cache");
        // With two keys between the tables, such as sender and recipient, neither can be
        // preferred, so the request is refused.
        if (candidates.size() > 1)
            fail(300, "PGRST201",
                 "Could not embed because more than one relationship was found for '" + parent.name
                     + "' and '" + target->name + "'");
        const auto &[key, toOne] = candidates.front();
        // Taken before the children are rendered, since their own embeddings join against it.
        const std::string alias = m_sql.alias();
        std::string join;
        // Columns of a composite key are paired by position. For a to-one key author_id referring
        // to id, the text is " where _t1.id = _t0.author_id", quoting aside.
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
        // Recurses through columns() into embed() for deeper embeddings, with this alias as their
        // parent.
        std::string list = columns(*target, alias, item.children);
        const std::string inner = "select " + (list.empty() ? std::string("") : list) + " from public."
            + quoteIdent(target->name) + " " + alias + join;
        // A scalar subquery may return at most one row, which the limit ensures; no match gives
        // null.
        if (toOne)
            return "select row_to_json(_e) from (" + inner + " limit 1) _e";
        // json_agg over no rows yields null, so coalesce supplies the empty array.
        return "select coalesce(json_agg(_e), '[]'::json) from (" + inner + ") _e";
    }

    SchemaCache &m_schema;
    Sql &m_sql;
};

// Which representation the client accepts: a JSON array (false) or a single object (true).
bool wantsSingleObject(const httplib::Request &request)
{
    // A missing header means an array. The single-object type wins wherever it stands in the list,
    // as quality values are dropped, not compared.
    const std::string accept = request.get_header_value("Accept");
    if (accept.empty())
        return false;
    bool json = false;
    for (auto type : split(accept, ',')) {
        // Cuts parameters off: "application/json;q=0.9" is compared as "application/json".
        type = trim(split(type, ';')[0]);
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
            return true;
        if (type == "application/json" || type == "*/*" || type == "application/*")
            json = true;
    }
    // Reached when the header names types but none that can be produced here.
    if (!json)
        fail(406, "PGRST107", "None of these media types are available: " + accept);
    return false;
}

// An absent header is accepted; a present one must name the public schema, the only one whose
// tables the queries here address.
void checkProfile(const httplib::Request &request, const char *header)
{
    if (request.has_header(header) && request.get_header_value(header) != "public")
        fail(406, "PGRST106", "The schema must be one of the following: public");
}

// Returns the parsed body or ends the request. A missing Content-Type is accepted as JSON.
Json parseBody(const httplib::Request &request)
{
    const std::string type = request.get_header_value("Content-Type");
    if (!type.empty() && trim(split(type, ';')[0]) != "application/json")
        fail(415, "PGRST107", "Unsupported content type: " + type);
    // Checked before parsing, and apart from the syntax check, so that the client is told which of
    // the two failed.
    if (nestsDeeperThan(request.body, kMaxJsonDepth))
        fail(400, "PGRST102", "Empty or invalid json",
             "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Json body = Json::parse(request.body, nullptr, false);
    // With exceptions turned off, a syntax error comes back as a discarded value; an empty body
    // ends up here too.
    if (body.is_discarded())
        fail(400, "PGRST102", "Empty or invalid json");
    return body;
}

// Reads return this answer directly. Writes and function calls throw its body in a RollbackAnswer,
// so that what they changed is undone.
HttpAnswer singularMismatch(long count)
{
    return restError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                     "The result contains " + std::to_string(count) + " rows");
}

// "first-last/total" of the rows returned, counted from the offset; "*" for a total not counted.
std::string contentRange(long offset, long returned, std::optional<long> total)
{
    const std::string of = total ? std::to_string(*total) : std::string("*");
    // An empty page has no first or last row, so the range itself becomes a star.
    if (returned == 0)
        return "*/" + of;
    return std::to_string(offset) + "-" + std::to_string(offset + returned - 1) + "/" + of;
}

} // namespace

// Decides whose claims and role a request runs with. Returns an answer when the caller is refused
// and nothing when accepted; `caller` may be used only in the second case.
std::optional<HttpAnswer> Server::resolveCaller(const httplib::Request &request, const Json &apiKeyClaims,
                                                Caller &caller)
{
    // The API key's claims apply when there is no bearer token. A valid token replaces them
    // entirely, and a bad one is refused without falling back to them.
    Json claims = apiKeyClaims;
    if (const auto token = bearerToken(request)) {
        auto verified = m_jwt.verify(*token, m_config.clockSkew);
        // Refused as PostgREST does: its code and message, repeated in WWW-Authenticate.
        const auto invalidToken = [](const char *code, const std::string &message) {
            HttpAnswer answer = restError(401, code, message);
            answer.headers.emplace_back(
                "WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
            return answer;
        };
        switch (verified.failure) {
        case Jwt::Failure::None:
            break;
        case Jwt::Failure::Expired:
            return invalidToken("PGRST303", "JWT expired");
        case Jwt::Failure::NoExpiry:
            return invalidToken("PGRST303", "JWT has no expiry claim");
        case Jwt::Failure::NotYetValid:
            return invalidToken("PGRST303", "JWT not yet valid");
        case Jwt::Failure::WrongAudience:
            return invalidToken("PGRST303", "JWT not in audience");
        // Both cases share one answer, so the client cannot tell a malformed token from a wrong
        // signature.
        case Jwt::Failure::Malformed:
        case Jwt::Failure::BadSignature:
            return invalidToken("PGRST301", "No suitable key or wrong key type");
        }
        claims = verified.claims;
    }
    const auto role = claims.find("role");
    // A missing role, or one that is not a string, counts as anon, the least specific caller.
    caller.role = role != claims.end() && role->is_string() ? role->get<std::string>() : "anon";
    // A correctly signed token can still name another role, so the role is checked against this
    // fixed list before use.
    if (caller.role != "anon" && caller.role != "authenticated" && caller.role != "service_role") {
        HttpAnswer answer = restError(401, "PGRST301", "The role in the JWT is not one this server accepts");
        answer.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return answer;
    }
    caller.claims = claims;
    return std::nullopt;
}

// Checks the API key, then the caller, then picks the table or function handler. Handlers report
// many failures by throwing, and the catch blocks turn those into answers, so there is one place
// where the outcome is written.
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
    // The route's first captured group: a table name, or "rpc/" followed by a function name.
    const std::string path = request.matches[1];
    HttpAnswer answer;
    try {
        // The prefix has four characters, so "rpc/add_note" calls the function add_note.
        if (path.rfind("rpc/", 0) == 0)
            answer = restRpc(request, caller, path.substr(4));
        else if (path.find('/') != std::string::npos)
            answer = restError(404, "PGRST125", "Invalid path specified in request URL");
        else
            answer = restTable(request, caller, path);
    } catch (const RestFailure &failure) {
        answer = failure.answer;
    } catch (const RollbackAnswer &rollback) {
        // Status and body are all a RollbackAnswer carries; the content type stays the default
        // JSON one.
        answer.status = rollback.status;
        answer.body = rollback.body;
    } catch (const PgError &error) {
        // PostgreSQL's codes for an undefined table, column and function. The cache had accepted
        // the name, so it may be out of date and is reloaded for later requests.
        if (error.sqlState == "42P01" || error.sqlState == "42703" || error.sqlState == "42883")
            m_schema.invalidate();
        answer = restErrorFromPg(error, caller.role == "anon");
    }
    writeAnswer(response, answer);
}

HttpAnswer Server::restTable(const httplib::Request &request, const Caller &caller, const std::string &name)
{
    // HEAD is a read whose body is dropped on the way out (clients ask it for a count).
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    // Refused before the table is looked up or any SQL is built.
    if (method == "PUT")
        unsupported("PUT (use POST with Prefer: resolution=merge-duplicates)");
    // Clients name the schema in Accept-Profile when reading and in Content-Profile when writing.
    checkProfile(request, method == "GET" ? "Accept-Profile" : "Content-Profile");
    const bool single = wantsSingleObject(request);
    const Preferences preferences = parsePrefer(request);

    Sql sql;
    QueryBuilder builder(m_schema, sql);
    // Found before the query parameters are parsed, so an unknown table is reported ahead of a bad
    // filter.
    const Table table = builder.table(name);

    const RestQuery query = parseRestQuery(request.params);
    const auto &select = query.select;
    const auto &order = query.order;
    const auto &limit = query.limit;
    const auto &offset = query.offset;
    const auto &onConflict = query.onConflict;
    const auto &columnsParam = query.columns;

    // Has to be the first alias taken: the select over written rows further down names _t0
    // literally.
    const std::string base = sql.alias(); // _t0

    if (method == "GET") {
        if (onConflict || columnsParam)
            unsupported("on_conflict or columns on a read");
        const std::string list = builder.columns(table, base, select);
        // The configured maximum caps the request: with a maximum of 1000, limit=5000 reads 1000
        // rows, limit=10 reads 10, and no limit reads 1000.
        long rowLimit = std::min<long>(limit.value_or(m_config.maxRows), m_config.maxRows);
        // The fragments may be evaluated in any order, because each placeholder already carries
        // the number of its own parameter.
        std::string inner = "select " + list + " from public." + quoteIdent(table.name) + " " + base
            + builder.where(table, base, query) + builder.orderBy(table, base, order) + " limit "
            + sql.param(std::to_string(rowLimit));
        if (offset)
            inner += " offset " + sql.param(std::to_string(*offset));
        // The total ignores limit and offset; one statement, so that it shares the parameters.
        const std::string total = preferences.countExact ? "(select count(*) from public."
                + quoteIdent(table.name) + " " + base + builder.where(table, base, query) + ")"
                                                         : std::string("null::bigint");
        // Nothing is written on this path, so it asks for a read-only transaction.
        return asCaller(caller, request.method, "/" + name, true, [&](PgConnection &connection) {
            HttpAnswer answer;
            if (single) {
                // One output row for each table row, so the row count shows whether exactly one
                // matched.
                auto result = connection.exec("select to_json(_r)::text from (" + inner + ") _r", sql.params);
                // Returned, not thrown: a read leaves nothing to roll back.
                if (result.rows() != 1)
                    return singularMismatch(result.rows());
                answer.body = result.value(0, 0);
                answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
                return answer;
            }
            // An aggregate without grouping gives exactly one row, even for an empty page, so row
            // 0 can be read without a check. Its columns are the JSON array, the number of rows in
            // the page and the total.
            auto result = connection.exec("select coalesce(json_agg(_r), '[]'::json)::text, count(*), "
                                              + total + " from (" + inner + ") _r",
                                          sql.params);
            const long first = offset.value_or(0);
            const long returned = std::stol(result.value(0, 1));
            // The total is null when no count was asked for, and then the range ends in a star.
            const std::optional<long> counted
                = result.isNull(0, 2) ? std::nullopt : std::optional(std::stol(result.value(0, 2)));
            // With 57 rows, offset 58 is refused, while offset 57 is still answered with an empty
            // array.
            if (counted && first > *counted) {
                answer = restError(416, "PGRST103", "Requested range not satisfiable",
                                   "An offset of " + std::to_string(first)
                                       + " was requested, but there are only " + std::to_string(*counted)
                                       + " rows.");
                answer.headers.emplace_back("Content-Range", contentRange(first, 0, counted));
                return answer;
            }
            answer.body = result.value(0, 0);
            answer.headers.emplace_back("Content-Range", contentRange(first, returned, counted));
            // Ten rows out of a counted 57 give 206; all 57 give 200. Without a count the status
            // stays 200.
            if (counted && returned < *counted)
                answer.status = 206; // a part of the counted rows
            return answer;
        });
    }

    // These would otherwise seem to restrict which rows are written, so they are refused.
    if (limit || offset || !order.empty())
        unsupported("limit, offset or order on a write");
    if (preferences.countExact)
        unsupported("Prefer: count=exact on a write");
    // Writes: the rows written come back through a CTE, shaped by select= like a read.
    const auto representation = [&](const std::string &writeSql, bool upsert) {
        // The statement yields one row: the shaped JSON, the number of rows written and the number
        // inserted. A freshly inserted row has xmax 0, while one updated through on conflict does
        // not, which tells the two apart. The added flag column stays out of the body, since a
        // star expands to the table's own columns.
        return "with _w as (" + writeSql + " returning " + base + ".*"
            + (upsert ? ", (" + base + ".xmax = 0) as _kestrin_inserted"
                      : std::string(", true as _kestrin_inserted"))
            + ") select (select "
            + (single ? "to_json(_r)::text" : "coalesce(json_agg(_r), '[]'::json)::text") + " from (select "
            + builder.columns(table, "_t0", select) + " from _w _t0) _r" + (single ? " limit 1" : "")
            + "), (select count(*) from _w), (select count(*) from _w where _kestrin_inserted)";
    };

    if (method == "POST") {
        // An insert selects no existing rows, so a filter would have no meaning.
        if (query.filtered())
            unsupported("filters on an insert");
        const Json body = parseBody(request);
        std::vector<Json> rows;
        // A single object is handled as a list of one row.
        if (body.is_object())
            rows.push_back(body);
        else if (body.is_array())
            for (const auto &row : body) {
                // Column names are taken from the keys, so an element without keys cannot be a
                // row.
                if (!row.is_object())
                    fail(400, "PGRST102", "All array elements must be objects");
                rows.push_back(row);
            }
        else
            fail(400, "PGRST102", "Empty or invalid json");

        // Raw column names as the rows spell them. `columnNames` below holds the quoted forms in
        // the same order, and the code that writes VALUES relies on equal indexes.
        std::vector<std::string> keys;
        // An explicit list decides what is written: other keys in the body are ignored, and listed
        // keys may be missing from a row.
        if (columnsParam) {
            for (const auto &c : split(*columnsParam, ','))
                keys.push_back(trim(
                    c.size() >= 2 && c.front() == '"' && c.back() == '"' ? c.substr(1, c.size() - 2) : c));
        } else if (!rows.empty()) {
            for (const auto &[key, value] : rows.front().items())
                keys.push_back(key);
            // Compared as sets, so key order is free: {a, b} matches {b, a}, but {a} alone is
            // refused. Without this, a value could be dropped or turned to null unnoticed.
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
            // Looked up directly, not through the builder, because an unknown key in a body has
            // its own error code.
            const Column *c = table.column(key);
            if (!c) {
                m_schema.invalidate();
                fail(400, "PGRST204",
                     "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
            }
            columnNames.push_back(quoteIdent(c->name));
        }

        std::string conflict;
        // A resolution preference is what turns the insert into an upsert.
        const bool upsert = !preferences.resolution.empty();
        if (upsert) {
            std::vector<std::string> targets;
            // The conflict target is the on_conflict list if given, else the primary key.
            // PostgreSQL needs a unique index or constraint that matches it.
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
            // "do update set" needs at least one assignment, so a row without columns also falls
            // back to doing nothing.
            if (preferences.resolution == "ignore-duplicates" || columnNames.empty()) {
                conflict += " do nothing";
            } else {
                // `excluded` is the row that could not be inserted. Keys id and title give "do
                // update set id = excluded.id, title = excluded.title", quoting aside; columns not
                // sent keep their stored values.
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
        // An empty array needs no statement. It is answered here with 201, or with 406 when a
        // single object was asked for, since no row can satisfy that.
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
            // "default values" inserts exactly one row, so a list of empty objects has no
            // equivalent.
            if (rows.size() > 1)
                unsupported("several rows without columns");
            insert = "insert into public." + quoteIdent(table.name) + " as " + base + " default values";
        } else if (preferences.missingDefault && std::any_of(rows.begin(), rows.end(), [&](const Json &row) {
                       // Without columns= the rows were just shown to have equal keys, so a key
                       // can be missing only when columns= names it.
                       return std::any_of(keys.begin(), keys.end(),
                                          [&](const std::string &key) { return !row.contains(key); });
                   })) {
            // A column a row lacks takes its default: DEFAULT can stand in a VALUES row, not in
            // a row read from JSON.
            const std::string all = sql.param(Json(rows).dump());
            // A null of the table's row type tells PostgreSQL which column types to convert the
            // JSON to.
            const std::string type = "null::public." + quoteIdent(table.name);
            insert = "insert into public." + quoteIdent(table.name) + " as " + base + " (" + columnList
                + ") values ";
            for (size_t r = 0; r < rows.size(); ++r) {
                // For row 0 of table notes this gives (json_populate_record(null::public.notes,
                // ($1::json -> 0))), quoting aside. The payload is bound once, and each cell picks
                // its row by index and then its column.
                std::string record = "(json_populate_record(" + type;
                record.append(", (").append(all).append("::json -> ").append(std::to_string(r)).append(")))");
                insert += r ? ", (" : "(";
                for (size_t k = 0; k < keys.size(); ++k) {
                    insert += k ? ", " : "";
                    // An explicit null counts as present and is stored as null; only an absent key
                    // takes the default.
                    if (rows[r].contains(keys[k]))
                        insert.append(record).append(".").append(columnNames[k]);
                    else
                        insert += "default";
                }
                insert += ")";
            }
        } else {
            // Converts the whole array in one step, by the table's column types. A listed column
            // that a row lacks becomes null.
            insert = "insert into public." + quoteIdent(table.name) + " as " + base + " (" + columnList
                + ") select " + columnList + " from json_populate_recordset(null::public."
                + quoteIdent(table.name) + ", " + sql.param(Json(rows).dump()) + "::json)";
        }
        // Added last, since the clause follows the row source in each of the three insert forms.
        insert += conflict;

        return asCaller(caller, method, "/" + name, false, [&](PgConnection &connection) {
            HttpAnswer answer;
            answer.status = 201;
            // No row data is wanted and no row count has to be checked, so the short statements
            // suffice.
            if (!preferences.representation && !single) {
                if (upsert) {
                    // Returns how many rows were written and how many of them were new, which the
                    // status below depends on.
                    auto result = connection.exec(
                        "with _w as (" + insert + " returning (" + base
                            + ".xmax = 0) as i) select count(*), count(*) filter (where i) from _w",
                        sql.params);
                    const long total = std::stol(result.value(0, 0));
                    const long inserted = std::stol(result.value(0, 1));
                    // A merge that only updated answers 200: three rows sent and all three already
                    // present give total 3, inserted 0. One new row among them keeps 201.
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
            // Thrown after the insert has succeeded, so that the transaction is rolled back;
            // returning the answer would keep the rows.
            if (single && total != 1)
                throw RollbackAnswer{406, singularMismatch(total).body};
            if (preferences.resolution == "merge-duplicates" && total > 0 && inserted == 0)
                answer.status = 200;
            // Asking for a single object without return=representation still enforces the row
            // count above, but sends no body.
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
    // As the hosted database's safe-update guard does: a client that lost its filter must not
    // change every row it can see.
    if (!query.filtered() && (method == "PATCH" || method == "DELETE"))
        fail(400, "21000", std::string(method == "PATCH" ? "UPDATE" : "DELETE") + " requires a WHERE clause");

    std::string write;
    if (method == "PATCH") {
        const Json body = parseBody(request);
        // An update applies one set of values to all matching rows, so an array is refused.
        if (!body.is_object())
            fail(400, "PGRST102", "Empty or invalid json");
        std::string assignments;
        for (const auto &[key, value] : body.items()) {
            rejectNul(key);
            // Each key must be a known column, and the cached name, quoted, goes into the SQL.
            const Column *c = table.column(key);
            if (!c) {
                m_schema.invalidate();
                fail(400, "PGRST204",
                     "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
            }
            assignments
                += (assignments.empty() ? "" : ", ") + quoteIdent(c->name) + " = _j." + quoteIdent(c->name);
        }
        // The body {} changes nothing, and SQL has no update without assignments, so it is
        // answered without a statement.
        if (assignments.empty()) {
            HttpAnswer answer;
            answer.status = preferences.representation ? 200 : 204;
            if (preferences.representation)
                answer.body = "[]";
            return answer;
        }
        // Bound before the filters, so it is $1 and the first filter value is $2.
        const std::string payload = sql.param(body.dump());
        // For example, {"title": "x"} with id=eq.7 gives: update public.notes as _t0 set title =
        // _j.title from (select * from json_populate_record(null::public.notes, $1::json)) _j
        // where _t0.id = $2, quoting aside. Reading the values from _j converts them to the column
        // types.
        write = "update public." + quoteIdent(table.name) + " as " + base + " set " + assignments
            + " from (select * from json_populate_record(null::public." + quoteIdent(table.name) + ", "
            + payload + "::json)) _j" + builder.where(table, base, query);
    } else if (method == "DELETE") {
        // The filter check above guarantees that a condition was given.
        write = "delete from public." + quoteIdent(table.name) + " as " + base
            + builder.where(table, base, query);
    } else {
        unsupported("the method " + method);
    }

    return asCaller(caller, method, "/" + name, false, [&](PgConnection &connection) {
        HttpAnswer answer;
        if (!preferences.representation && !single) {
            // The number of changed rows is not reported: matching none also gives 204.
            connection.exec(write, sql.params);
            answer.status = 204;
            return answer;
        }
        // Neither statement inserts, so the inserted count in the result is not read.
        auto result = connection.exec(representation(write, false), sql.params);
        const long total = std::stol(result.value(0, 1));
        // A client that expects one row must not change several: zero or two matches undo the
        // write and answer 406.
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

// Chooses an overload by the names of the arguments sent, binds them by name, and runs the call in
// one of four shapes: void, set, composite or plain value. Filters, order and limit apply just to
// functions that return a set with named columns.
HttpAnswer Server::restRpc(const httplib::Request &request, const Caller &caller, const std::string &name)
{
    if (request.method != "POST")
        unsupported(request.method + " on functions (call them with POST)");
    checkProfile(request, "Content-Profile");
    const bool single = wantsSingleObject(request);
    // Called for its check alone: an unknown preference is refused, and the accepted ones have no
    // effect here.
    parsePrefer(request);
    const RestQuery query = parseRestQuery(request.params);
    // The API key may travel as a query parameter, and it does not count as shaping the result.
    const bool shaped = std::any_of(request.params.begin(), request.params.end(),
                                    [](const auto &param) { return param.first != "apikey"; });
    if (request.params.count("select") || query.onConflict || query.columns)
        unsupported("select, on_conflict or columns on function calls");
    rejectNul(name);

    // An empty body is a call without arguments.
    Json body = request.body.empty() ? Json::object() : parseBody(request);
    if (!body.is_object())
        fail(400, "PGRST102", "Function arguments must be a JSON object");

    std::vector<Function> candidates = m_schema.functions(name);
    // A function created since the cache was filled is found on the second lookup.
    if (candidates.empty()) {
        m_schema.invalidate();
        candidates = m_schema.functions(name);
    }
    // An ordered set, because std::includes needs both ranges sorted.
    std::set<std::string> given;
    for (const auto &[key, value] : body.items())
        given.insert(key);
    std::vector<const Function *> matches;
    for (const auto &candidate : candidates) {
        std::set<std::string> all(candidate.argNames.begin(), candidate.argNames.end());
        // Every argument sent must exist in the overload; the loop below then checks that every
        // required one was sent.
        bool fits = std::includes(all.begin(), all.end(), given.begin(), given.end());
        // PostgreSQL allows defaults only on trailing parameters. With three arguments and one
        // default, the first two are required.
        const size_t required = candidate.argNames.size() - static_cast<size_t>(candidate.defaultCount);
        for (size_t i = 0; fits && i < required; ++i)
            fits = given.count(candidate.argNames[i]) > 0;
        // Points into `candidates`, which must stay unchanged from here on.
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
    // Overloads that differ only in argument types, or in defaults that were left out, cannot be
    // told apart by names.
    if (matches.size() > 1)
        return restError(300, "PGRST203",
                         "Could not choose the best candidate function between several overloads of public."
                             + name);
    const Function &function = *matches.front();

    // A set's rows are filtered, ordered and capped as a table's are; the result columns stand
    // in for the table's.
    if (shaped && !(function.returnsSet && !function.resultColumns.empty()))
        unsupported("query parameters on calls of functions that do not return a table");
    // Stands in for a real table so that the builder can check filter and order names; an unknown
    // column is reported under the function's name.
    Table resultTable{function.name, {}, {}, {}};
    for (const auto &column : function.resultColumns)
        resultTable.columns.push_back({column, 0});

    Sql sql;
    auto &params = sql.params;
    // Runs parallel to `params`: entry i is the type of parameter i + 1.
    std::vector<unsigned> types;
    std::string arguments;
    for (size_t i = 0; i < function.argNames.size(); ++i) {
        // An argument that was not sent is left out of the call, which lets its SQL default apply;
        // passing null would override the default.
        const auto found = body.find(function.argNames[i]);
        if (found == body.end())
            continue;
        // Category A is PostgreSQL's mark for array types. A JSON array such as [1,2] is not their
        // text form, {1,2}.
        if (function.argCategories[i] == 'A')
            unsupported("array arguments");
        // A string is bound without its JSON quotes, and other values as JSON text: 42 as "42",
        // true as "true". A null becomes SQL NULL.
        if (found->is_null())
            params.emplace_back(std::nullopt);
        else if (found->is_string())
            params.emplace_back(found->get<std::string>());
        else
            params.emplace_back(found->dump());
        if (params.back())
            rejectNul(*params.back());
        types.push_back(function.argTypes[i]);
        // Named notation, such as "note_id := $1", so skipped arguments leave no gap to fill.
        arguments += (arguments.empty() ? "" : ", ") + quoteIdent(function.argNames[i]) + " := $"
            + std::to_string(params.size());
    }
    const std::string call = "public." + quoteIdent(function.name) + "(" + arguments + ")";
    std::string rows;
    if (function.returnsSet) {
        QueryBuilder builder(m_schema, sql);
        const std::string base = sql.alias();
        // The call takes the place of a table in the from clause, under the alias that the filters
        // and order refer to.
        rows = "select * from " + call + " " + base + builder.where(resultTable, base, query)
            + builder.orderBy(resultTable, base, query.order) + " limit "
            + sql.param(
                std::to_string(std::min<long>(query.limit.value_or(m_config.maxRows), m_config.maxRows)));
        if (query.offset)
            rows += " offset " + sql.param(std::to_string(*query.offset));
    }
    // exec passes this array along with the full parameter count, so it must be as long as
    // `params`. Two arguments, one filter and the limit make four entries, the last two 0.
    types.resize(params.size(), 0); // the filters' values: typed by their columns

    const auto run = [&](PgConnection &connection) {
        HttpAnswer answer;
        if (function.returnsVoid) {
            // The call is made for its effects, and its empty result is not read.
            connection.exec("select " + call, params, types);
            answer.status = 204;
            return answer;
        }
        if (function.returnsSet) {
            if (single) {
                auto result
                    = connection.exec("select to_json(_r)::text from (" + rows + ") _r", params, types);
                // Thrown, unlike in a table read, because the function may have written something
                // that has to be undone.
                if (result.rows() != 1)
                    throw RollbackAnswer{406, singularMismatch(result.rows()).body};
                answer.body = result.value(0, 0);
                answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
                return answer;
            }
            auto result = connection.exec(
                "select coalesce(json_agg(_r), '[]'::json)::text from (" + rows + ") _r", params, types);
            answer.body = result.value(0, 0);
            return answer;
        }
        // A composite result is read as a row, which gives an object with its fields; a plain
        // value is converted directly.
        const std::string query = function.returnsComposite ? "select to_json(_r)::text from " + call + " _r"
                                                            : "select to_json(" + call + ")::text";
        auto result = connection.exec(query, params, types);
        // A missing row and an SQL null both become the JSON value null, so the body is valid
        // JSON.
        answer.body = result.rows() == 0 || result.isNull(0, 0) ? "null" : result.value(0, 0);
        return answer;
    };
    // A function may choose its own HTTP status (set_config('response.status', …, true)), as with
    // PostgREST: for an answer whose transaction still commits, such as a refusal it records.
    return asCaller(caller, "POST", "/rpc/" + name, function.readOnly, [&](PgConnection &connection) {
        HttpAnswer answer = run(connection);
        // Read in the same transaction as the call, because a setting made with is_local ends with
        // it. The second argument makes an unknown setting null instead of an error.
        auto result = connection.exec("select current_setting('response.status', true)");
        if (result.rows() == 1 && !result.isNull(0, 0)) {
            const std::string value = result.value(0, 0);
            // Anything but three digits is ignored: "409" sets the status, while an empty string
            // or "4xx" leaves the answer as it was.
            const bool digits = value.size() == 3
                && std::all_of(value.begin(), value.end(),
                               [](unsigned char c) { return std::isdigit(c) != 0; });
            const int status = digits ? std::stoi(value) : 0;
            // Three digits can still lie outside the HTTP range, such as "099" or "700", and these
            // are ignored too.
            if (status >= 100 && status <= 599)
                answer.status = status;
        }
        return answer;
    });
}

} // namespace localsupabase
