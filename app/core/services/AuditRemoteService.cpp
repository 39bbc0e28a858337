/*
 * Reads an organisation's share-audit rows page by page, joins e-mails to them for the CSV and
 * Excel exports, and turns them into a ranked scoreboard. The public calls take the active
 * organisation's id once, before their first suspension, so a switch while they wait cannot mix
 * two organisations. The scoreboard asks the backend's procedure first and falls back to reading
 * and counting rows; the one piece of state that changes is the flag remembering that the
 * procedure is missing.
 */
#include "core/services/AuditRemoteService.h"

#include "core/formats/Csv.h"
#include "core/formats/XlsxTable.h"
#include "core/platform/ExportFile.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/CrmContactWrites.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>

namespace {

const QString shareAuditTable = QStringLiteral("biz_share_audit");
// The id settles the order of rows with the same created_at; without it the place where one page
// ends and the next begins would be ambiguous.
const QList<supabase::SortKey> newestFirst{{QStringLiteral("created_at"), false},
                                           {QStringLiteral("id"), false}};
const QList<supabase::SortKey> oldestFirst{{QStringLiteral("created_at"), true},
                                           {QStringLiteral("id"), true}};
const QString scoreboardProcedure = QStringLiteral("biz_scoreboard_counts");
const QList<supabase::SortKey> byFirstMet{{QStringLiteral("first_met"), true}};

// Built outside the coroutines: GCC 12 fails on string literals in some of them.
Json orgParameter(const QString &orgId)
{
    return Json{{"p_org", orgId.toStdString()}};
}

// The backend's counts, one row per member in the order first met.
QList<ScoreboardRow> countedRows(const Json &rows)
{
    // One malformed row fails the whole count: a row that is no object throws here, and at() and
    // get() throw on a missing or wrongly typed number. No partial scoreboard comes out.
    QList<ScoreboardRow> counted;
    counted.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows) {
        if (!row.is_object())
            throw StateError(QStringLiteral("scoreboard counts: unexpected answer"));
        counted.append({scoreboard::memberKey(row, "actor"),
                        static_cast<int>(row.at("share_count").get<qint64>()),
                        static_cast<int>(row.at("follow_up_count").get<qint64>())});
    }
    return counted;
}

// The rows with each actor's e-mail beside the id; null where the roster has no such member.
QList<RowMap> withActorEmails(QList<RowMap> rows, const MemberNames &names)
{
    // Works on its own copy of the rows. The key is set on every row, to JSON null when there is
    // no actor or no known e-mail, so each row has a value for that export column.
    for (RowMap &row : rows) {
        const QString actor = memberText(row, "actor_user_id");
        const auto email = actor.isEmpty() ? std::nullopt : names.emailOf(actor);
        row["actor_email"] = email ? Json(email->toStdString()) : Json(nullptr);
    }
    return rows;
}

// A cancelled dialog arrives as an empty optional and leaves as an empty path, while `rows` still
// tells how many rows were offered.
ShareAuditExport exported(const QString &suggestedName, const std::optional<QString> &path, qsizetype rows)
{
    return ShareAuditExport{suggestedName, path.value_or(QString()), rows};
}

} // namespace

AuditRemoteService::AuditRemoteService(supabase::Client *client, ActiveOrganisation *org,
                                       FileDialogs *dialogs)
    : m_client(client)
    , m_org(org)
    , m_dialogs(dialogs)
{
}

QStringList AuditRemoteService::exportColumns()
{
    // actor_email after the id: files others read keep the original columns where they were.
    return {QStringLiteral("id"),        QStringLiteral("actor_user_id"), QStringLiteral("actor_email"),
            QStringLiteral("direction"), QStringLiteral("share_mode"),    QStringLiteral("peer_wyl_user_id"),
            QStringLiteral("created_at")};
}

std::optional<QString> AuditRemoteService::activeOrgId() const
{
    return m_org ? m_org->activeOrgId() : std::nullopt;
}

// Does not check m_client, so callers must do that first. The id is taken by value because a
// coroutine's reference parameter could dangle once the caller's string is gone.
QCoro::Task<QList<RowMap>> AuditRemoteService::sharesOf(QString orgId, int limit)
{
    auto query = m_client->from(shareAuditTable);
    query.select().eq(QStringLiteral("org_id"), orgId);
    co_return rowList(co_await query.executePaged(newestFirst, limit));
}

QCoro::Task<QList<RowMap>> AuditRemoteService::loadShareAudit(int limit)
{
    // Copied before the null checks and the first co_await; the rest of the call uses this id and
    // not the service's current one.
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    co_return co_await sharesOf(*orgId, limit);
}

QCoro::Task<QList<RowMap>> AuditRemoteService::loadShareAuditPage(ShareAuditFilter filter,
                                                                  std::optional<RowMap> after, int limit)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    auto query = m_client->from(shareAuditTable);
    query.select().eq(QStringLiteral("org_id"), *orgId);
    if (!filter.actorUserId.isEmpty())
        query.eq(QStringLiteral("actor_user_id"), filter.actorUserId);
    if (!filter.direction.isEmpty())
        query.eq(QStringLiteral("direction"), filter.direction);
    // The cursor must use the same sort keys as the read below. Of two rows created at the same
    // moment, the one with the smaller id comes later, so it still follows a page that ended on
    // the larger id.
    if (after)
        query.after(newestFirst, *after);
    co_return rowList(co_await query.executePaged(newestFirst, limit));
}

// The file's bytes are complete before the dialog opens. Only a write error becomes a failed
// result; any other exception, such as one from the query, reaches the caller.
QCoro::Task<Result<ShareAuditExport>> AuditRemoteService::exportShareAuditCsv(MemberNames names)
{
    QList<RowMap> loaded = co_await loadShareAudit(exportLimit);
    const QList<RowMap> rows = withActorEmails(std::move(loaded), names);
    const QByteArray bytes = csv::exportTable(exportColumns(), rows).toUtf8();
    const QString suggestedName
        = exportfile::suggestedName(QStringLiteral("share_audit_"), QStringLiteral("csv"));
    std::optional<QString> path;
    try {
        path = co_await exportfile::save(m_dialogs, QStringLiteral("Export share audit"), suggestedName,
                                         QStringLiteral("csv"), bytes);
    } catch (const exportfile::WriteError &error) {
        co_return Result<ShareAuditExport>::failed(FailureKind::Other, errorText(error));
    }
    co_return Result<ShareAuditExport>::done(exported(suggestedName, path, rows.size()));
}

QCoro::Task<Result<ShareAuditExport>> AuditRemoteService::exportShareAuditExcel(MemberNames names)
{
    QList<RowMap> loaded = co_await loadShareAudit(exportLimit);
    const QList<RowMap> rows = withActorEmails(std::move(loaded), names);
    const QString suggestedName
        = exportfile::suggestedName(QStringLiteral("share_audit_"), QStringLiteral("xlsx"));
    // The lambda holds its own copy of the rows and uses no member of the service, so the worker
    // thread shares no changing state with this object.
    std::function<QByteArray()> build = [rows] {
        return XlsxTable::fromRows(QStringLiteral("Share audit"), exportColumns(), rows).toBytes();
    };
    std::optional<QString> path;
    try {
        path = co_await exportfile::saveBuiltOnWorkerThread(m_dialogs, QStringLiteral("Export share audit"),
                                                            suggestedName, QStringLiteral("xlsx"), build);
    } catch (const exportfile::WriteError &error) {
        co_return Result<ShareAuditExport>::failed(FailureKind::Other, errorText(error));
    } catch (const XlsxTable::Error &error) {
        // The workbook is built inside the awaited save, so its errors surface here too; they are
        // kept apart from write errors because the data and not the disk is the cause.
        co_return Result<ShareAuditExport>::failed(FailureKind::InvalidInput, errorText(error));
    }
    co_return Result<ShareAuditExport>::done(exported(suggestedName, path, rows.size()));
}

QCoro::Task<QList<RowMap>> AuditRemoteService::followUps(QString table, QString column, QString orgId)
{
    try {
        auto query = m_client->from(table);
        // Gives for example "id,created_at,owner_user_id": the two sort keys plus the column that
        // names the member. No limit is passed to the read, unlike for the shares.
        query.select(QStringLiteral("id,created_at,") + column).eq(QStringLiteral("org_id"), orgId);
        co_return rowList(co_await query.executePaged(oldestFirst));
    } catch (const std::exception &error) {
        // A source that cannot be read adds no follow-ups, rather than a part of them.
        qCDebug(lcScoreboard).noquote() << QStringLiteral("[Scoreboard] follow-ups: ") + errorText(error);
        co_return QList<RowMap>{};
    }
}

// Expects a client, like sharesOf. Errors pass through untouched, since scoreboard() has to tell a
// missing procedure from any other failure.
QCoro::Task<QList<ScoreboardRow>> AuditRemoteService::countedOnBackend(QString orgId)
{
    auto query = m_client->from(scoreboardProcedure);
    query.call(orgParameter(orgId));
    // One page unless the organisation has more members than the backend answers rows per read.
    const Json rows = co_await query.executePaged(byFirstMet);
    co_return scoreboard::ranked(countedRows(rows));
}

QCoro::Task<QList<ScoreboardRow>> AuditRemoteService::scoreboard()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<ScoreboardRow>{};
    // The flag starts true and is not set again after being cleared, so a backend that gains the
    // procedure later is used only by a new service object.
    if (m_countsOnBackend) {
        try {
            co_return co_await countedOnBackend(*orgId);
        } catch (const std::exception &error) {
            // Only a missing procedure leads to the fallback. A network or permission error is
            // rethrown and leaves the flag alone, so one bad moment does not switch to counting
            // rows for good.
            if (!crmwrites::isMissingProcedure(error))
                throw;
            qCDebug(lcScoreboard).noquote() << QStringLiteral("[Scoreboard] counts: ") + errorText(error)
                    + QStringLiteral(" (counting the rows here)");
            // The handler just clears the flag and falls out of the block, because C++ does not
            // allow co_await inside a catch handler; the row reads have to follow after it.
            m_countsOnBackend = false;
        }
    }
    // The three reads run one after another and differ in failure: an unreadable share audit
    // throws, whereas an unreadable follow-up table counts as empty and the ranking goes on with
    // the others.
    const QList<RowMap> shares = co_await sharesOf(*orgId, scoreboardLimit);
    const QList<RowMap> meetingRequests
        = co_await followUps(QStringLiteral("biz_meeting_requests"), QStringLiteral("actor_user_id"), *orgId);
    // Inbox items name their member in owner_user_id, not actor_user_id as meeting requests do.
    const QList<RowMap> inboxItems
        = co_await followUps(QStringLiteral("biz_inbox_items"), QStringLiteral("owner_user_id"), *orgId);
    co_return scoreboard::rank(shares, meetingRequests, inboxItems);
}
