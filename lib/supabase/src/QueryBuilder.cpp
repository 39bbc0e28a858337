/*
 * Builds PostgREST requests from chained calls and reads their answers. The chained calls only
 * record state; prepare() turns it into a method, path, query, headers and body without changing
 * the builder, so one builder can serve several requests. The terminal calls pass that request to
 * free coroutines, which send it through the client and shape the answer as an array of rows, a
 * single row or a count. Paged reads repeat this with a fresh copy of the builder for each page,
 * continuing after the last row received.
 */
#include "supabase/QueryBuilder.h"

#include "supabase/Client.h"
#include "supabase/Error.h"

namespace supabase {

namespace {

// Characters that keep their meaning in PostgREST's grammar and are safe unencoded in a query.
// Everything else, '+' (read as a space), '&', '=', '#', '%' and quotes among it, is encoded.
const QByteArray queryKeepsUnencoded = QByteArrayLiteral(",()*:!");

// The request is taken by value and lives in the coroutine's frame, so the builder that prepared
// it may be gone before the answer arrives.
QCoro::Task<Json> executeRequest(Client *client, PreparedRequest request)
{
    if (!client)
        throw Error(0, QStringLiteral("no_client"), QStringLiteral("Backend client missing"));
    const Client::RawResponse response = co_await client->send(std::move(request));
    // A write that asked for return=minimal has no body to parse; callers get an empty array
    // rather than a parse error.
    if (response.body.trimmed().isEmpty())
        co_return Json::array();
    Json rows = parseAnswer(response.body);
    // A database function may answer with a bare object or scalar: 42 becomes [42], so callers can
    // count on an array.
    if (!rows.is_array())
        co_return Json::array({std::move(rows)});
    co_return rows;
}

// The total of a Content-Range header ("0-0/42", "*/0").
qint64 countFromRange(const QByteArray &range)
{
    const qsizetype slash = range.lastIndexOf('/');
    bool read = false;
    // For "0-0/42" the slash is at 3 and "42" is read. Without a slash, or with "*" as the total,
    // read stays false and the call throws instead of reporting 0 rows.
    const qint64 total = slash >= 0 ? range.mid(slash + 1).toLongLong(&read) : 0;
    if (!read || total < 0)
        throw Error(0, QStringLiteral("no_count"), QStringLiteral("The answer carries no row count"));
    return total;
}

QCoro::Task<qint64> countRows(Client *client, PreparedRequest request)
{
    if (!client)
        throw Error(0, QStringLiteral("no_client"), QStringLiteral("Backend client missing"));
    const Client::RawResponse response = co_await client->send(std::move(request));
    co_return countFromRange(response.contentRange);
}

// No row gives nullopt and one row is moved out; several are an error, because picking one would
// hide that the filter was not unique.
QCoro::Task<std::optional<Json>> singleRow(QCoro::Task<Json> rowsTask)
{
    Json rows = co_await std::move(rowsTask);
    if (rows.empty())
        co_return std::nullopt;
    if (rows.size() > 1)
        throw Error::multipleRows(static_cast<qsizetype>(rows.size()));
    co_return std::move(rows.front());
}

QString keyText(const Json &row, const QString &column)
{
    const auto found = row.find(column.toStdString());
    // A null key cannot serve as a cursor: SQL comparisons with null match nothing, so the next
    // page would come back empty and look like the end.
    if (found == row.end() || found->is_null())
        throw std::invalid_argument("keyset read: a row has no " + column.toStdString());
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    // Numbers and booleans use their JSON text, so 42 becomes "42" without quotes; strings skip
    // dump(), which would add quotes and escapes.
    return QString::fromStdString(found->dump());
}

// Reads page after page by key instead of by offset. The keys must identify a row together: with
// rows a, b, b, a page size of 2 and that column as the only key, the second page asks for values
// beyond b and misses the third row. The key columns must also be among the selected ones, or
// keyText() throws.
QCoro::Task<Json> readPages(QueryBuilder query, QList<SortKey> keys, std::optional<int> window, int pageSize)
{
    for (const SortKey &key : keys)
        query.order(key.column, key.ascending);
    Json rows = Json::array();
    for (;;) {
        // With a window of 250 and pages of 100 this asks for 100, 100 and 50, then reaches 0 and
        // stops without another request.
        const int wanted = window ? std::min(pageSize, *window - static_cast<int>(rows.size())) : pageSize;
        if (wanted <= 0)
            break;
        // Each page starts from the unpaged query, so the cursor condition of the page before does
        // not pile up.
        QueryBuilder page = query;
        if (!rows.empty())
            page.after(keys, rows.back());
        page.limit(wanted);
        Json pageRows = co_await page.execute();
        const size_t got = pageRows.size();
        for (Json &row : pageRows)
            rows.push_back(std::move(row));
        // A short page is the last: the backend answers up to its cap, at least pageRows.
        if (got < static_cast<size_t>(wanted))
            break;
    }
    co_return rows;
}

} // namespace

QString PreparedRequest::encodedQuery() const
{
    // Percent-encoding works on UTF-8 and yields plain ASCII, so the Latin-1 conversion at the end
    // loses nothing. The value "eq.a b&c" becomes "eq.a%20b%26c".
    QByteArray encoded;
    for (const auto &[key, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key, queryKeepsUnencoded);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value, queryKeepsUnencoded);
    }
    return QString::fromLatin1(encoded);
}

QUrl PreparedRequest::url(const QUrl &baseUrl) const
{
    // The address is put together in encoded form, so the escapes made by encodedQuery() are not
    // encoded a second time. Trailing slashes go because the path brings its own leading one.
    QByteArray address = baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (address.endsWith('/'))
        address.chop(1);
    address += QUrl::toPercentEncoding(path, "/");
    const QString queryText = encodedQuery();
    if (!queryText.isEmpty())
        address += '?' + queryText.toLatin1();
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

QueryBuilder::QueryBuilder(Client *client, QString table)
    : m_client(client)
    , m_table(std::move(table))
{
}

QueryBuilder &QueryBuilder::select(const QString &columns)
{
    m_columns = columns;
    // Order matters for writes: only a select() that follows insert(), update(), upsert() or
    // remove() asks for the written rows back. Called before them, it just records the columns;
    // returning() works in either order.
    if (m_method != "GET")
        m_returning = true;
    return *this;
}

QueryBuilder &QueryBuilder::eq(const QString &column, const QString &value)
{
    // The value goes in unquoted: a top-level filter takes everything after the operator as the
    // value, so commas and parentheses need no quoting here, unlike inside in() or a logic group.
    m_filters.append({column, QStringLiteral("eq.") + value});
    return *this;
}

QueryBuilder &QueryBuilder::in(const QString &column, const QStringList &values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    // The values a and "b,c" give in.(a,"b,c"); without the quotes the second would be read as two
    // elements.
    for (const QString &value : values)
        quoted.append(quoteInElement(value));
    m_filters.append({column, QStringLiteral("in.(") + quoted.join(QLatin1Char(',')) + QLatin1Char(')')});
    return *this;
}

QueryBuilder &QueryBuilder::gt(const QString &column, const QString &value)
{
    m_filters.append({column, QStringLiteral("gt.") + value});
    return *this;
}

QueryBuilder &QueryBuilder::isNull(const QString &column)
{
    m_filters.append({column, QStringLiteral("is.null")});
    return *this;
}

QueryBuilder &QueryBuilder::order(const QString &column, bool ascending, bool nullsFirst)
{
    // Successive calls add lower-ranking sort columns, each like "name.asc.nullslast".
    m_order.append(column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"))
                   + (nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast")));
    return *this;
}

QueryBuilder &QueryBuilder::limit(int count)
{
    m_limit = count;
    return *this;
}

QueryBuilder &QueryBuilder::anyContains(const QStringList &columns, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 4);
    for (const QChar c : text) {
        // In a LIKE pattern % and _ are wildcards, so the user's own are escaped to match
        // literally. The asterisks added below are PostgREST's spelling of %.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // Quoting doubles the backslashes, and PostgREST undoes that before the pattern is matched:
    // the text 5% becomes *5\%* and is sent as "*5\\%*".
    const QString pattern = quoteLogicValue(QLatin1Char('*') + escaped + QLatin1Char('*'));
    QStringList alternatives;
    for (const QString &column : columns)
        alternatives.append(column + QStringLiteral(".ilike.") + pattern);
    // Under "and" so that a keyset's "or" can sit beside it: a query holds each key once.
    m_filters.append({QStringLiteral("and"),
                      QStringLiteral("(or(") + alternatives.join(QLatin1Char(',')) + QStringLiteral("))")});
    return *this;
}

QueryBuilder &QueryBuilder::after(const QList<SortKey> &keys, const Json &row)
{
    // (k1 after v1) or (k1 = v1 and k2 after v2) or …
    QStringList alternatives;
    QStringList equalSoFar;
    // For keys a ascending and id descending and a row with a = 3 and id = 7, this builds
    // (a.gt."3",and(a.eq."3",id.lt."7")). The keys must have the same order and directions as the
    // query's sort, or pages overlap or skip rows.
    for (const SortKey &key : keys) {
        const QString value = quoteLogicValue(keyText(row, key.column));
        const QString beyond
            = key.column + (key.ascending ? QStringLiteral(".gt.") : QStringLiteral(".lt.")) + value;
        alternatives.append(equalSoFar.isEmpty() ? beyond
                                                 : QStringLiteral("and(") + equalSoFar.join(QLatin1Char(','))
                                    + QLatin1Char(',') + beyond + QLatin1Char(')'));
        equalSoFar.append(key.column + QStringLiteral(".eq.") + value);
    }
    m_filters.append(
        {QStringLiteral("or"), QLatin1Char('(') + alternatives.join(QLatin1Char(',')) + QLatin1Char(')')});
    return *this;
}

QueryBuilder &QueryBuilder::keysetPage(const QList<SortKey> &keys, const Json &last, int limit)
{
    for (const SortKey &key : keys)
        order(key.column, key.ascending);
    // Anything but an object, such as a null Json, means there is no row to continue from and
    // gives the first page.
    if (last.is_object())
        after(keys, last);
    return this->limit(limit);
}

QueryBuilder &QueryBuilder::range(int from, int to)
{
    m_offset = from;
    // Both ends are inclusive: 20 to 29 gives offset 20 and limit 10.
    m_limit = to - from + 1;
    return *this;
}

QueryBuilder &QueryBuilder::call(Json arguments)
{
    m_method = "POST";
    m_body = std::move(arguments);
    // Makes prepare() treat the table name as a function name under rpc/ and leave out the Prefer
    // options of a write.
    m_call = true;
    return *this;
}

QueryBuilder &QueryBuilder::insert(Json row)
{
    m_method = "POST";
    m_body = std::move(row);
    return *this;
}

QueryBuilder &QueryBuilder::update(Json values)
{
    m_method = "PATCH";
    m_body = std::move(values);
    return *this;
}

QueryBuilder &QueryBuilder::upsert(Json row, const QString &onConflict)
{
    m_method = "POST";
    m_body = std::move(row);
    // The conflict columns are also what makes prepare() ask for merging; if they are empty, the
    // request is the same as for insert().
    m_onConflict = onConflict;
    return *this;
}

QueryBuilder &QueryBuilder::remove()
{
    m_method = "DELETE";
    m_body.reset();
    return *this;
}

QueryBuilder &QueryBuilder::returning(const QString &columns)
{
    m_columns = columns;
    m_returning = true;
    return *this;
}

PreparedRequest QueryBuilder::prepare() const
{
    PreparedRequest request;
    request.method = m_method;
    request.path = (m_call ? QStringLiteral("/rest/v1/rpc/") : QStringLiteral("/rest/v1/")) + m_table;
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});

    // A call is also a POST but counts as a read here: its column list is sent whether or not rows
    // were asked back.
    const bool write = m_method != "GET" && !m_call;
    if (!m_columns.isEmpty() && (!write || m_returning))
        request.query.append({QStringLiteral("select"), m_columns});
    if (write && m_returning && m_columns.isEmpty())
        request.query.append({QStringLiteral("select"), QStringLiteral("*")});
    if (!m_onConflict.isEmpty())
        request.query.append({QStringLiteral("on_conflict"), m_onConflict});
    request.query.append(m_filters);
    if (!m_order.isEmpty())
        request.query.append({QStringLiteral("order"), m_order.join(QLatin1Char(','))});
    if (m_limit)
        request.query.append({QStringLiteral("limit"), QString::number(*m_limit)});
    if (m_offset)
        request.query.append({QStringLiteral("offset"), QString::number(*m_offset)});

    if (m_countExact)
        request.headers.append({QByteArrayLiteral("Prefer"), QByteArrayLiteral("count=exact")});
    if (m_call) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = QByteArray::fromStdString((m_body ? *m_body : Json::object()).dump());
    }
    if (write) {
        QByteArrayList prefer;
        if (!m_onConflict.isEmpty())
            prefer.append("resolution=merge-duplicates");
        // return=minimal leaves the answer without rows, which executeRequest() turns into an
        // empty array.
        prefer.append(m_returning ? "return=representation" : "return=minimal");
        request.headers.append({QByteArrayLiteral("Prefer"), prefer.join(",")});
        if (m_method != "DELETE") {
            request.headers.append(
                {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            request.body = QByteArray::fromStdString((m_body ? *m_body : Json::object()).dump());
        }
    }
    return request;
}

QCoro::Task<Json> QueryBuilder::execute() const
{
    // prepare() runs before the coroutine is entered, so later changes to the builder do not
    // affect this request.
    return executeRequest(m_client, prepare());
}

QCoro::Task<Json> QueryBuilder::executePaged(QList<SortKey> keys, std::optional<int> window,
                                             int pageSize) const
{
    return readPages(*this, std::move(keys), window, pageSize);
}

QCoro::Task<qint64> QueryBuilder::count() const
{
    QueryBuilder counted = *this;
    counted.m_countExact = true;
    // The exact count covers all matching rows regardless of the limit, so one row is enough to
    // get the total from the Content-Range header. The change is made on a copy and leaves this
    // builder's own limit alone.
    counted.m_limit = 1;
    return countRows(m_client, counted.prepare());
}

QCoro::Task<std::optional<Json>> QueryBuilder::maybeSingle() const
{
    // No limit is added, so that a second matching row arrives and is reported instead of being
    // cut off unnoticed.
    return singleRow(execute());
}

QString QueryBuilder::quoteInElement(const QString &value)
{
    static const QString reserved = QStringLiteral(",()\"\\ ");
    // An empty value needs quotes too, or the list would show nothing between its commas. Plain
    // values such as abc stay as they are.
    const bool needsQuotes = value.isEmpty() || std::any_of(value.cbegin(), value.cend(), [](QChar c) {
                                 return reserved.contains(c) || c.isSpace();
                             });
    return needsQuotes ? quoteLogicValue(value) : value;
}

QString QueryBuilder::quoteLogicValue(const QString &value)
{
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : value) {
        // Only the quote and the backslash are special inside quotes: a"b becomes "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace supabase
