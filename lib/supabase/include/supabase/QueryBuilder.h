#pragma once

#include "supabase/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace supabase {

class Client;

// A request in its pure form, before it is sent: testable on its own.
struct PreparedRequest
{
    QByteArray method; // GET, POST, PATCH, DELETE
    QString path; // e.g. /rest/v1/biz_kiosks
    QList<QPair<QString, QString>> query; // decoded pairs, in order
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // empty for GET
    QString encodedQuery() const; // percent-encoded query string, without '?'
    // The full address under the project's base URL, keeping the query's encoding as it is.
    QUrl url(const QUrl &baseUrl) const;
};

// One column of a read's sort order.
struct SortKey
{
    QString column;
    bool ascending = true;
};

// PostgREST request builder: client.from("t").select("a,b").eq("org_id", id).order(...)
// Writes: insert/update/upsert/remove, then optionally returning() to get rows back.
class QueryBuilder
{
public:
    QueryBuilder(Client *client, QString table);

    // On a write, select(columns) asks the rows back, as returning(columns) does.
    QueryBuilder &select(const QString &columns = QStringLiteral("*"));
    QueryBuilder &eq(const QString &column, const QString &value);
    QueryBuilder &in(const QString &column, const QStringList &values);
    QueryBuilder &gt(const QString &column, const QString &value);
    QueryBuilder &isNull(const QString &column);
    // Keeps the rows where any of `columns` contains `text`, whatever its case (ilike within an
    // or-tree; '%', '_' and backslash in the text match themselves). Kept apart from after()'s tree.
    QueryBuilder &anyContains(const QStringList &columns, const QString &text);
    // Each call adds a sort column: "column.asc|desc.nullsfirst|nullslast".
    QueryBuilder &order(const QString &column, bool ascending = true, bool nullsFirst = false);
    QueryBuilder &limit(int count);
    // Keeps the rows that sort after `row` in the order of `keys` (the order itself is not
    // added): the next page of a keyset read. `row` holds every key's column; keys must be
    // non-null, and the last one unique among the rows read.
    QueryBuilder &after(const QList<SortKey> &keys, const Json &row);
    // One page of a keyset read: sorted by `keys`, after the row `last` when it is an object
    // (else from the first row), at most `limit` rows.
    QueryBuilder &keysetPage(const QList<SortKey> &keys, const Json &last, int limit);
    // Rows `from` to `to` (both counted from 0, both included) of the ordered result: one page.
    QueryBuilder &range(int from, int to);

    // Reads the rows of the set-returning function named as the table, called with `arguments`
    // (POST /rest/v1/rpc/…): filters, order and limit apply to its rows as to a table's.
    QueryBuilder &call(Json arguments);

    QueryBuilder &insert(Json row);
    QueryBuilder &update(Json values);
    QueryBuilder &upsert(Json row, const QString &onConflict);
    // Deletes the rows the filters match.
    QueryBuilder &remove();
    // Ask the rows of a write back (Prefer: return=representation).
    QueryBuilder &returning(const QString &columns = QStringLiteral("*"));

    PreparedRequest prepare() const;

    // Rows as a JSON array; writes without returning() give an empty array. The request is
    // taken before the first suspension, so calling this on a temporary builder is safe.
    QCoro::Task<Json> execute() const;
    // A hosted project answers at most this many rows per read unless its owner raised it.
    static constexpr int pageRows = 1000;
    // Every row the read matches (its first `window` rows when given), ordered by `keys`, read
    // in pages of `pageSize` rows that each continue after the last row of the one before. So
    // the backend's cap on rows per read cannot cut the result short, and a row written
    // meanwhile cannot push another into two pages or out of all of them, as offsets would.
    QCoro::Task<Json> executePaged(QList<SortKey> keys, std::optional<int> window = std::nullopt,
                                   int pageSize = pageRows) const;
    // How many rows the read matches (Prefer: count=exact), counted by the backend; one row at
    // most is sent. Throws Error when the answer carries no total.
    QCoro::Task<qint64> count() const;
    // At most one row: none gives nullopt; more than one throws Error (406, PGRST116). Checked
    // here, not by the server: a write that matched several rows is not rolled back.
    QCoro::Task<std::optional<Json>> maybeSingle() const;

    // Quoting of one element of an in.(...) list, as PostgREST reads it.
    static QString quoteInElement(const QString &value);
    // A value inside a logic tree (or=, and=), always quoted: timestamps hold '.' and ':'.
    static QString quoteLogicValue(const QString &value);

private:
    Client *m_client;
    QString m_table;
    QByteArray m_method = "GET";
    QString m_columns;
    QList<QPair<QString, QString>> m_filters;
    QStringList m_order;
    std::optional<int> m_limit;
    std::optional<int> m_offset;
    std::optional<Json> m_body;
    QString m_onConflict;
    bool m_returning = false;
    bool m_call = false;
    bool m_countExact = false;
};

} // namespace supabase
