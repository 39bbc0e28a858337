/*
 * Pages through, counts and changes the rows of three backend tables, each request narrowed to the
 * organisation that is active when the call starts. Reads build a query from the list's table,
 * columns and sort keys, then hand the rows to KeysetPage. Creations go through insertAndLog,
 * renames and deletions through changeAndLog; both write first and add the audit entry only after
 * the backend has accepted. Failed writes come back as a Result, while failed reads throw, with
 * the event card list as the exception.
 */
#include "core/services/CardsService.h"

#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/RequestKeys.h"

#include <supabase/Client.h>

#include <optional>

namespace {

// pageQuery spells this table name out again inside its select text, so a rename has to be made in
// both places.
const QString templatesTable = QStringLiteral("biz_card_templates");
const QString eventCardsTable = QStringLiteral("biz_event_cards");
const QString assignmentsTable = QStringLiteral("biz_card_assignments");
// Also the answer when there is no backend client, since both cases share one check.
const QString noOrg = QStringLiteral("No org");

// Rows are built outside the coroutines: GCC 12 cannot keep brace-initialised JSON with
// string-literal keys in a coroutine frame.
Json templateRow(const QString &orgId, const QString &title, const QString &kind)
{
    // No id is set here because insertAndLog adds it. A new template starts with an empty design
    // object and an empty field list rather than nulls.
    return Json{{"org_id", orgId.toStdString()},
                {"title", title.trimmed().toStdString()},
                {"card_kind", kind.toStdString()},
                {"design_json", Json::object()},
                {"allowed_fields", Json::array()}};
}

Json eventCardRow(const QString &orgId, const QString &title)
{
    return Json{{"org_id", orgId.toStdString()}, {"title", title.trimmed().toStdString()}};
}

// The template comes before the user here, while assignCard takes the user first. Both are plain
// strings, so the compiler would not notice a swap.
Json assignmentRow(const QString &orgId, const QString &templateId, const QString &userId)
{
    return Json{{"org_id", orgId.toStdString()},
                {"template_id", templateId.toStdString()},
                {"assignee_user_id", userId.toStdString()}};
}

Json titleUpdate(const QString &title)
{
    return Json{{"title", title.trimmed().toStdString()}};
}

QString tableOf(CardList list)
{
    // There is no default case, so a compiler with switch warnings on points here when a list is
    // added.
    switch (list) {
    case CardList::Templates:
        return templatesTable;
    case CardList::EventCards:
        return eventCardsTable;
    case CardList::Assignments:
        break;
    }
    return assignmentsTable;
}

// Templates and event cards newest first, assignments oldest first; ids are unique.
QList<supabase::SortKey> keysOf(CardList list)
{
    // Both keys run in the same direction, and the id decides between rows created at the same
    // instant: templates with ids 1 and 2 and equal times list as 2, 1, assignments as 1, 2.
    const bool ascending = list == CardList::Assignments;
    return {{QStringLiteral("created_at"), ascending}, {QStringLiteral("id"), ascending}};
}

supabase::QueryBuilder pageQuery(supabase::Client *client, const QString &orgId, CardList list,
                                 const Json &after, int limit)
{
    auto query = client->from(tableOf(list));
    // The names an assignment shows come with it, not from reading every template and kiosk.
    query.select(list == CardList::Assignments ? QStringLiteral(
                     "*,template:biz_card_templates(title),kiosk:biz_kiosks(id,label,claim_code)")
                                               : QStringLiteral("*"));
    query.eq(QStringLiteral("org_id"), orgId);
    query.keysetPage(keysOf(list), after, limit);
    return query;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

CardsService::CardsService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit)
    : m_client(client)
    , m_org(org)
    , m_audit(audit)
{
}

// The arguments are taken by value because the coroutine can outlive the caller's expression:
// references could dangle once it suspends.
QCoro::Task<KeysetPage> CardsService::listPage(CardList list, Json after, int limit)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return KeysetPage{};
    auto query = pageQuery(m_client, *orgId, list, after, limit);
    if (list != CardList::EventCards) {
        const Json rows = co_await query.execute();
        co_return KeysetPage::fromRows(rows, limit);
    }
    // Starts as an empty array so that a failed read still gives fromRows a list, one with no
    // rows.
    Json rows = Json::array();
    try {
        rows = co_await query.execute();
    } catch (...) {
    }
    co_return KeysetPage::fromRows(rows, limit);
}

QCoro::Task<qint64> CardsService::listCount(CardList list)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return 0;
    auto query = m_client->from(tableOf(list));
    query.select(QStringLiteral("id")).eq(QStringLiteral("org_id"), *orgId);
    qint64 counted = 0;
    if (list != CardList::EventCards) {
        counted = co_await query.count();
        co_return counted;
    }
    // A failure leaves the count at 0, in line with the empty page that listPage gives for event
    // cards.
    try {
        counted = co_await query.count();
    } catch (...) {
    }
    co_return counted;
}

// Counts by template and organisation together. A failed count throws, so a caller can tell it
// from a template without assignments.
QCoro::Task<qint64> CardsService::assignmentCount(QString templateId)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return 0;
    auto query = m_client->from(assignmentsTable);
    query.select(QStringLiteral("id"))
        .eq(QStringLiteral("org_id"), *orgId)
        .eq(QStringLiteral("template_id"), templateId);
    const qint64 counted = co_await query.count();
    co_return counted;
}

// Callers have already checked the client and put the organisation into the row; neither is
// checked again here. An exception from the insert becomes the failed Result, and then no audit
// entry is written.
QCoro::Task<Result<>> CardsService::insertAndLog(QString table, Json row, QString logMessage)
{
    // The row's id is chosen here, once per create: sent again after a lost answer, an insert
    // whose row is already there writes nothing.
    row["id"] = requestkeys::newKey().toStdString();
    try {
        co_await requestkeys::insertOnce(m_client, table, std::move(row), QStringLiteral("id"));
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    co_await m_audit->log(logMessage);
    co_return Result<>::done();
}

QCoro::Task<Result<>> CardsService::createTemplate(QString kind, QString title)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    co_return co_await insertAndLog(templatesTable, templateRow(*orgId, title, kind),
                                    QStringLiteral("Created card template ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::createEventCard(QString title)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    co_return co_await insertAndLog(eventCardsTable, eventCardRow(*orgId, title),
                                    QStringLiteral("Created event card ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::assignCard(QString userId, QString templateId)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    co_return co_await insertAndLog(assignmentsTable, assignmentRow(*orgId, templateId, userId),
                                    QStringLiteral("Assigned template ") + templateId);
}

// `what` starts with a capital because it opens the failure text and is lowered for its end:
// “Template” gives “Template not changed: not permitted or no such template”.
QCoro::Task<Result<>> CardsService::changeAndLog(QString table, QString id, Json values, QString what,
                                                 QString logMessage)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    try {
        // Row-level security turns a refused change into one that matches no row: the rows are
        // asked back, and none means nothing changed.
        auto query = m_client->from(table);
        // Only a null value means deletion; an empty object would still be sent as an update.
        if (values.is_null())
            query.remove();
        else
            query.update(std::move(values));
        // These filters hold for the update and the deletion alike. Without the id, the change
        // would reach every row of the organisation that the caller may write.
        query.eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("org_id"), *orgId)
            .returning(QStringLiteral("id"));
        const Json changedRows = co_await query.execute();
        if (!changedRows.is_array() || changedRows.empty())
            co_return Result<>::failed(FailureKind::NotFound,
                                       what + QStringLiteral(" not changed: not permitted or no such ")
                                           + what.toLower());
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    // Reached only when at least one row came back, so a refused change leaves no audit entry.
    co_await m_audit->log(logMessage);
    co_return Result<>::done();
}

QCoro::Task<Result<>> CardsService::renameTemplate(QString templateId, QString title)
{
    // A title of blanks only is refused before anything is sent; titleUpdate trims again for
    // storage.
    if (title.trimmed().isEmpty())
        co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Title required"));
    co_return co_await changeAndLog(
        templatesTable, templateId, titleUpdate(title), QStringLiteral("Template"),
        QStringLiteral("Renamed card template ") + templateId + QStringLiteral(" to ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::deleteTemplate(QString templateId, QString title)
{
    // The null Json selects deletion. The title serves the log text alone; the id picks the row.
    co_return co_await changeAndLog(templatesTable, templateId, Json(), QStringLiteral("Template"),
                                    QStringLiteral("Deleted card template ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::renameEventCard(QString eventCardId, QString title)
{
    if (title.trimmed().isEmpty())
        co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Title required"));
    co_return co_await changeAndLog(
        eventCardsTable, eventCardId, titleUpdate(title), QStringLiteral("Event card"),
        QStringLiteral("Renamed event card ") + eventCardId + QStringLiteral(" to ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::deleteEventCard(QString eventCardId, QString title)
{
    co_return co_await changeAndLog(eventCardsTable, eventCardId, Json(), QStringLiteral("Event card"),
                                    QStringLiteral("Deleted event card ") + quoted(title));
}

QCoro::Task<Result<>> CardsService::removeAssignment(QString assignmentId)
{
    co_return co_await changeAndLog(assignmentsTable, assignmentId, Json(), QStringLiteral("Assignment"),
                                    QStringLiteral("Removed assignment ") + assignmentId);
}
