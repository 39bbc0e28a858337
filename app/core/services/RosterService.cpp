/*
 * Reads and changes the active organisation's members and invitations, keeping in memory only the
 * last loaded member list and its load error. Backend calls copy the active organisation's id
 * before they first wait, so a switch meanwhile does not redirect the request. Member reads try
 * the roster procedure first and fall back to the membership table, whose rows show the user id as
 * e-mail. Successful role and status changes reload the roster, which emits changed(); invitation
 * calls leave the stored list alone.
 */
#include "core/services/RosterService.h"

#include "core/formats/JsonText.h"
#include "core/formats/Timestamps.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/CrmContactWrites.h"
#include "core/services/RequestKeys.h"

#include <supabase/Client.h>

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <optional>

namespace {

const QString membershipsTable = QStringLiteral("biz_memberships");
const QString invitesTable = QStringLiteral("biz_invites");
const QString invitePath = QStringLiteral("/lorvix/portal.html?invite=");
// Seven days (7 × 86400 seconds), added to the service's clock when an invitation is created.
constexpr auto inviteLifetime = std::chrono::seconds(604800);

// 128 bits from the operating system's cryptographically secure source, as lower-case hex.
QString newInviteToken()
{
    // Four 32-bit words are 16 bytes and give 32 hex characters.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

QList<RosterMember> rosterFromRows(const Json &rows, bool emailFromUserId)
{
    // In refresh() this throw lands in the same handlers as a backend error: a procedure answer of
    // the wrong shape leads to the table read, and a table answer of the wrong shape becomes the
    // load error.
    if (!rows.is_array())
        throw std::runtime_error("roster rows are not a list");
    QList<RosterMember> members;
    members.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows) {
        RosterMember member = RosterService::memberFromRow(row);
        if (emailFromUserId)
            member.email = member.userId;
        members.append(member);
    }
    return members;
}

const QString inviteCountProcedure = QStringLiteral("biz_pending_invite_count");
// inviteFromRow() does not use created_at, but the invitation pages are sorted by it, so it is
// read along with the rest.
const QString inviteColumns = QStringLiteral("id,email,role,token,expires_at,created_at");

// Newest first; the id breaks ties between invitations created at one instant.
QList<supabase::SortKey> inviteKeys()
{
    return {{QStringLiteral("created_at"), false}, {QStringLiteral("id"), false}};
}

// Pending: not accepted and not expired at `now`.
supabase::QueryBuilder invitePageQuery(supabase::Client *client, const QString &orgId, const QString &now,
                                       const Json &after, int limit)
{
    auto query = client->from(invitesTable);
    // The comparison is strict: an invitation whose expiry equals `now` is already left out.
    query.select(inviteColumns)
        .eq(QStringLiteral("org_id"), orgId)
        .isNull(QStringLiteral("accepted_at"))
        .gt(QStringLiteral("expires_at"), now);
    query.keysetPage(inviteKeys(), after, limit);
    return query;
}

KeysetPage invitePageFromRows(const Json &rows, int limit)
{
    if (!rows.is_array())
        throw std::runtime_error("invitation rows are not a list");
    return KeysetPage::fromRows(rows, limit);
}

Json orgParameter(const QString &orgId)
{
    Json params = Json::object();
    params["p_org"] = orgId.toStdString();
    return params;
}

qsizetype countFromAnswer(const Json &answer)
{
    // Accepts 0 and upwards. A null, a -1 or a fractional number such as 3.0 throws instead of
    // being shown as a count.
    if (!answer.is_number_integer() || answer.get<qint64>() < 0)
        throw std::runtime_error("the invitation count is not a number");
    return static_cast<qsizetype>(answer.get<qint64>());
}

// The sort columns of a page, the last one unique within the organisation.
QList<supabase::SortKey> rosterKeys(RosterOrder order, bool procedure)
{
    // The user id closes every key list. Many members can share a role or a joining time, and
    // without a unique last column a page boundary between them could skip or repeat someone.
    const QString user = QStringLiteral("user_id");
    switch (order) {
    case RosterOrder::Email:
        // The membership table read has no e-mail column, so ordering by e-mail turns into
        // ordering by user id, which is the text those pages show as the e-mail.
        if (procedure)
            return {{QStringLiteral("email"), true}, {user, true}};
        return {{user, true}};
    case RosterOrder::Role:
        // Within one role the procedure's rows go by e-mail and the table's rows directly by user
        // id.
        if (procedure)
            return {{QStringLiteral("role"), true}, {QStringLiteral("email"), true}, {user, true}};
        return {{QStringLiteral("role"), true}, {user, true}};
    case RosterOrder::Joined:
        // Leaves the switch for the return below, which also gives a defined order for a value
        // outside the enumeration.
        break;
    }
    return {{QStringLiteral("created_at"), true}, {user, true}};
}

// The read of one roster page: the roster procedure's rows, or without it the membership table's.
supabase::QueryBuilder rosterPageQuery(supabase::Client *client, const QString &orgId, const QString &filter,
                                       RosterOrder order, const Json &after, int limit, bool procedure)
{
    // The procedure is addressed through the same query builder as the table, so the filter and
    // paging further down serve both. They differ in how the organisation is chosen: a parameter
    // for the procedure, a condition for the table.
    auto query = client->from(procedure ? QStringLiteral("biz_org_roster") : membershipsTable);
    if (procedure) {
        Json params = Json::object();
        params["p_org"] = orgId.toStdString();
        query.call(std::move(params));
    } else {
        query.select(QStringLiteral("user_id,role,status,created_at")).eq(QStringLiteral("org_id"), orgId);
    }
    const QString typed = filter.trimmed();
    // A blank filter adds no condition. Without the procedure there is no e-mail to search, so
    // typed text is matched against role and status alone.
    if (!typed.isEmpty()) {
        const QStringList columns = procedure
            ? QStringList{QStringLiteral("email"), QStringLiteral("role"), QStringLiteral("status")}
            : QStringList{QStringLiteral("role"), QStringLiteral("status")};
        query.anyContains(columns, typed);
    }
    query.keysetPage(rosterKeys(order, procedure), after, limit);
    return query;
}

// A page of roster rows; the membership table's rows get the user id as their e-mail, so that
// every page reads alike.
KeysetPage pageFromRows(Json rows, bool emailFromUserId, int limit)
{
    if (!rows.is_array())
        throw std::runtime_error("roster rows are not a list");
    // `rows` is taken by value because it is edited here.
    if (emailFromUserId) {
        for (Json &row : rows) {
            // value() throws on anything but an object, so other rows are passed on unchanged. An
            // object without a user_id gets a null e-mail.
            if (row.is_object())
                row["email"] = row.value("user_id", Json());
        }
    }
    return KeysetPage::fromRows(rows, limit);
}

Result<> noOrg()
{
    return Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
}

Result<> adminRequired()
{
    return Result<>::failed(FailureKind::NotPermitted, QStringLiteral("Admin required"));
}

} // namespace

RosterService::RosterService(supabase::Client *client, ActiveOrganisation *active, QString portalUrl,
                             QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_active(active)
    , m_portalUrl(std::move(portalUrl))
    , m_clock([] { return std::chrono::system_clock::now(); })
{
    // Until the new organisation's members arrive (and for good should the load fail) the
    // previous one's members and seat count must not show as this one's.
    connect(m_active, &ActiveOrganisation::activeChanged, this, &RosterService::clear);
}

void RosterService::clear()
{
    // Emits nothing itself; the caller announces the change, as OrgService::refresh() does after
    // clearing for a user who is not an admin.
    m_members.clear();
    m_loadError.reset();
}

int RosterService::activeSeatCount() const
{
    // Counts the members held in memory, so the result is 0 after clear() and until a load has
    // finished. Members set to "disabled" take no seat.
    return static_cast<int>(
        std::count_if(m_members.cbegin(), m_members.cend(),
                      [](const RosterMember &member) { return member.status == QLatin1String("active"); }));
}

QCoro::Task<void> RosterService::refresh()
{
    // Without a client or an organisation the stored members stay as they are and changed() is not
    // emitted.
    const std::optional<QString> activeId = m_active->activeOrgId();
    if (!m_client || !activeId)
        co_return;
    // Refers into `activeId`, which lives in the coroutine's frame and so outlasts the waits
    // below.
    const QString &orgId = *activeId;
    const QPointer<RosterService> alive(this);
    // Oldest member first; user_id is unique within the organisation.
    const QList<supabase::SortKey> joined{{QStringLiteral("created_at"), true},
                                          {QStringLiteral("user_id"), true}};

    Json params = Json::object();
    params["p_org"] = orgId.toStdString();
    // Unset means the read failed. An empty list is a valid answer and does not start the table
    // read.
    std::optional<QList<RosterMember>> members;
    QString failure;
    try {
        auto call = m_client->from(QStringLiteral("biz_org_roster"));
        call.call(std::move(params));
        // Whatever goes wrong here is dropped, be it a missing procedure or a lost connection; if
        // the table read fails as well, its error is the one reported.
        members = rosterFromRows(co_await call.executePaged(joined), false);
    } catch (...) {
    }
    // The fallback uses m_client, so a service destroyed during the wait has to stop before it.
    if (!alive)
        co_return;
    if (!members) {
        // Without the procedure (or its permission) the membership table still lists every
        // member; it holds no addresses, so the user id stands in for the e-mail.
        try {
            auto query = m_client->from(membershipsTable);
            query.select(QStringLiteral("user_id,role,status,created_at"))
                .eq(QStringLiteral("org_id"), orgId);
            members = rosterFromRows(co_await query.executePaged(joined), true);
        } catch (...) {
            failure = Failure::fromCurrentException().message;
        }
        if (!alive)
            co_return;
    }
    // The user switched organisations while this was loading: the newer load owns the roster.
    if (m_active->activeOrgId() != orgId)
        co_return;
    // A failed load keeps the members shown before, and says so.
    m_loadError.reset();
    // Replaced as a whole and only after both reads are settled, so nobody sees a half-loaded
    // roster.
    if (members)
        m_members = std::move(*members);
    else
        m_loadError = failure;
    // Emitted after a failed load too, so that listeners can pick up the load error.
    Q_EMIT changed();
}

RosterMember RosterService::memberFromRow(const RowMap &row)
{
    RosterMember member;
    member.userId = memberText(row, "user_id", QString());
    // A member whose account is gone has no address left.
    member.email = memberText(row, "email", QString());
    // The fallback texts matter further on: a member read as "active" counts as a seat in
    // activeSeatCount().
    member.role = memberText(row, "role", QStringLiteral("employee"));
    member.status = memberText(row, "status", QStringLiteral("active"));
    return member;
}

// A pending invitation as the table and biz_resend_invite answer it.
PendingInvite RosterService::inviteFromRow(const RowMap &row)
{
    PendingInvite invite;
    invite.id = memberText(row, "id");
    invite.email = memberText(row, "email");
    invite.role = memberText(row, "role", QStringLiteral("employee"));
    invite.token = memberText(row, "token");
    // Converted to UTC so that expiry times are held alike whatever offset the text had.
    // Unreadable text gives an invalid QDateTime and no exception, so one bad row does not spoil
    // the list.
    invite.expiresAt = QDateTime::fromString(memberText(row, "expires_at"), Qt::ISODateWithMs).toUTC();
    return invite;
}

QCoro::Task<KeysetPage> RosterService::memberPage(QString filter, RosterOrder order, Json after, int limit)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return KeysetPage{};
    // Set even for a page without rows, so an empty page from the procedure is returned as it is
    // and only a thrown error leads to the table.
    std::optional<Json> rows;
    try {
        auto call = rosterPageQuery(m_client, *orgId, filter, order, after, limit, true);
        rows = co_await call.execute();
    } catch (...) {
    }
    if (rows)
        co_return pageFromRows(*rows, false, limit);
    // As for the whole roster: the membership table when the procedure refuses.
    auto query = rosterPageQuery(m_client, *orgId, filter, order, after, limit, false);
    // Not caught, unlike in refresh(): when the table read fails too, the error reaches the
    // caller.
    const Json tableRows = co_await query.execute();
    co_return pageFromRows(tableRows, true, limit);
}

QString RosterService::portalPage(const QString &path) const
{
    // `path` brings its own leading slash, as invitePath does, so each trailing slash of the base
    // is cut: "base//" and "/page" join to "base/page".
    QString base = m_portalUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

QString RosterService::inviteLink(const QString &token) const
{
    // The token ends the query string unescaped, which the hex digits from newInviteToken() allow.
    return portalPage(invitePath) + token;
}

QCoro::Task<Result<QString>> RosterService::createInvite(QString email, QString role)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    // noOrg() and adminRequired() build a Result without a value, so only their Failure is carried
    // over into the Result<QString>.
    if (!m_client || !orgId)
        co_return Result<QString>::failed(noOrg().failure());
    if (!m_active->isAdmin())
        co_return Result<QString>::failed(adminRequired().failure());

    // The token is the invitation's key too: chosen once here, it makes a resent insert (after a
    // lost answer) write nothing.
    const QString token = newInviteToken();
    Json row = Json::object();
    row["org_id"] = orgId->toStdString();
    // Trimmed and lower-cased before storing, so one address typed in different ways is stored as
    // the same text.
    row["email"] = email.trimmed().toLower().toStdString();
    row["token"] = token.toStdString();
    row["role"] = role.toStdString();
    row["expires_at"] = timestamps::utcIso(m_clock() + inviteLifetime).toStdString();
    try {
        co_await requestkeys::insertOnce(m_client, invitesTable, std::move(row), QStringLiteral("token"));
    } catch (...) {
        Failure failure = Failure::fromCurrentException();
        // Only the text gains the prefix; the kind of failure stays as derived from the exception.
        failure.message.prepend(QStringLiteral("Invite failed: "));
        co_return Result<QString>::failed(std::move(failure));
    }
    // The link comes from the token chosen above, since insertOnce() returns no row. It is handed
    // out only once the insert has gone through without an error.
    co_return Result<QString>::done(inviteLink(token));
}

QCoro::Task<Result<>> RosterService::updateMembership(QString userId, Json values)
{
    // Shared by role changes and deactivation, which differ only in `values`. Both conditions of
    // the update, organisation and user, are needed because a user can belong to several
    // organisations.
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return noOrg();
    const QPointer<RosterService> alive(this);
    try {
        // Row-level security filters an update it refuses down to no rows without an error,
        // so the changed rows come back and none means nothing was changed.
        const Json changedRows = co_await m_client->from(membershipsTable)
                                     .update(std::move(values))
                                     .eq(QStringLiteral("org_id"), *orgId)
                                     .eq(QStringLiteral("user_id"), userId)
                                     .returning(QStringLiteral("user_id"))
                                     .execute();
        // No rows can mean a refusal or an unknown member, and the two look the same from here, so
        // the message names both.
        if (!changedRows.is_array() || changedRows.empty())
            co_return Result<>::failed(FailureKind::NotPermitted,
                                       QStringLiteral("Member not changed: not permitted or not a member"));
        // refresh() keeps a load failure in m_loadError rather than throwing it, so a backend
        // error during the reload does not turn the completed update into a failed Result.
        if (alive)
            co_await refresh();
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    co_return Result<>::done();
}

QCoro::Task<Result<>> RosterService::updateMemberRole(QString userId, QString role)
{
    Json values = Json::object();
    values["role"] = role.toStdString();
    co_return co_await updateMembership(std::move(userId), std::move(values));
}

QCoro::Task<Result<>> RosterService::deactivateMember(QString userId)
{
    Json values = Json::object();
    // The row is kept and only marked, which leaves reactivateMember() something to bring back.
    // After the reload activeSeatCount() no longer includes the member.
    values["status"] = "disabled";
    co_return co_await updateMembership(std::move(userId), std::move(values));
}

QCoro::Task<Result<>> RosterService::reactivateMember(QString userId)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return noOrg();
    const QPointer<RosterService> alive(this);
    Json params = Json::object();
    params["p_org"] = orgId->toStdString();
    params["p_user"] = userId.toStdString();
    try {
        // Unlike updateMembership(), this judges success by the absence of an exception and does
        // not inspect the answer.
        co_await m_client->rpc(QStringLiteral("biz_reactivate_member"), std::move(params));
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    // The change is already made at this point, so a service destroyed meanwhile skips the reload
    // and still reports success.
    if (alive)
        co_await refresh();
    co_return Result<>::done();
}

QCoro::Task<QList<PendingInvite>> RosterService::pendingInvites()
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return QList<PendingInvite>{};
    // The clock is read once for the whole paged read, so every page judges expiry at the same
    // instant.
    auto query = m_client->from(invitesTable);
    query.select(QStringLiteral("id,email,role,token,expires_at"))
        .eq(QStringLiteral("org_id"), *orgId)
        .isNull(QStringLiteral("accepted_at"))
        .gt(QStringLiteral("expires_at"), timestamps::utcIso(m_clock()));
    // The next to expire comes first, whereas invitePage() lists the newest first; the id settles
    // equal expiry times.
    const QList<supabase::SortKey> expiringFirst{{QStringLiteral("expires_at"), true},
                                                 {QStringLiteral("id"), true}};
    const Json rows = co_await query.executePaged(expiringFirst);
    if (!rows.is_array())
        throw std::runtime_error("invitation rows are not a list");
    QList<PendingInvite> invites;
    invites.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows)
        invites.append(inviteFromRow(row));
    co_return invites;
}

QCoro::Task<KeysetPage> RosterService::invitePage(Json after, int limit)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return KeysetPage{};
    // Each page reads the clock afresh, so an invitation that expires between two pages is missing
    // from the later one.
    auto query = invitePageQuery(m_client, *orgId, timestamps::utcIso(m_clock()), after, limit);
    const Json rows = co_await query.execute();
    co_return invitePageFromRows(rows, limit);
}

QCoro::Task<qsizetype> RosterService::pendingInviteCount()
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    // Invitations are shown to owners and admins only; the backend refuses anyone else.
    if (!m_client || !orgId || !m_active->isAdmin())
        co_return 0;
    try {
        const Json answer = co_await m_client->rpc(inviteCountProcedure, orgParameter(*orgId));
        co_return countFromAnswer(answer);
    } catch (const std::exception &error) {
        // Only a missing procedure leads to the slower count below; other errors go to the caller.
        // The fallback stands after the handler because C++ does not allow co_await inside a catch
        // block.
        if (!crmwrites::isMissingProcedure(error))
            throw;
    }
    // Loads every pending invitation just to count them, with the same conditions as the full
    // list. Its errors are not caught here.
    QCoro::Task<QList<PendingInvite>> reading = pendingInvites();
    const QList<PendingInvite> all = co_await std::move(reading);
    co_return all.size();
}

QCoro::Task<Result<>> RosterService::revokeInvite(QString inviteId)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return noOrg();
    // Checked after the organisation, so a user without one is told "No org" rather than "Admin
    // required".
    if (!m_active->isAdmin())
        co_return adminRequired();
    try {
        // Row-level security filters a delete it refuses down to no rows without an error.
        const Json removed = co_await m_client->from(invitesTable)
                                 .remove()
                                 .eq(QStringLiteral("org_id"), *orgId)
                                 .eq(QStringLiteral("id"), inviteId)
                                 .returning(QStringLiteral("id"))
                                 .execute();
        // Revoking the same invitation twice gives NotFound the second time, since the first call
        // removed the row.
        if (!removed.is_array() || removed.empty())
            co_return Result<>::failed(FailureKind::NotFound,
                                       QStringLiteral("Invitation not revoked: it is no longer there"));
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    co_return Result<>::done();
}

QCoro::Task<Result<PendingInvite>> RosterService::resendInvite(QString inviteId)
{
    const std::optional<QString> orgId = m_active->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<PendingInvite>::failed(noOrg().failure());
    if (!m_active->isAdmin())
        co_return Result<PendingInvite>::failed(adminRequired().failure());
    // The invitation is named together with its organisation, as in the conditions of
    // revokeInvite().
    Json params = Json::object();
    params["p_org"] = orgId->toStdString();
    params["p_invite"] = inviteId.toStdString();
    try {
        const Json row = co_await m_client->rpc(QStringLiteral("biz_resend_invite"), std::move(params));
        // Thrown inside the try, so an answer of the wrong shape becomes a failed Result just as a
        // backend error does.
        if (!row.is_object())
            throw std::runtime_error("the resent invitation is not a row");
        // The caller gets the token and expiry from the procedure's answer, not from values
        // computed here.
        co_return Result<PendingInvite>::done(inviteFromRow(row));
    } catch (...) {
        co_return Result<PendingInvite>::failed(Failure::fromCurrentException());
    }
}
