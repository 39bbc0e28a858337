#include "core/services/OrgService.h"

#include "core/formats/JsonText.h"
#include "core/formats/Timestamps.h"
#include "core/services/AuthService.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

const QString membershipsTable = QStringLiteral("biz_memberships");
const QString invitesTable = QStringLiteral("biz_invites");
const QString invitePath = QStringLiteral("/lorvix/portal.html?invite=");
constexpr auto inviteLifetime = std::chrono::seconds(604800);

// 128 bits from the operating system's cryptographically secure source, as lower-case hex.
QString newInviteToken()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

// The member's integer value: numbers cut towards zero, numeric texts read, else `fallback`.
int memberInt(const Json &row, const char *key, int fallback)
{
    if (!hasValue(row, key))
        return fallback;
    const Json &value = row.at(key);
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = textForm(value).trimmed().toDouble(&ok);
        if (!ok)
            return fallback;
    } else {
        return fallback;
    }
    if (!std::isfinite(number))
        return fallback;
    return static_cast<int>(std::clamp(std::trunc(number), double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

QList<RosterMember> rosterFromRows(const Json &rows, bool emailFromUserId)
{
    if (!rows.is_array())
        throw std::runtime_error("roster rows are not a list");
    QList<RosterMember> members;
    members.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows) {
        RosterMember member;
        member.userId = memberText(row, "user_id", QString());
        member.email = emailFromUserId ? member.userId : memberText(row, "email", QString());
        member.role = memberText(row, "role", QStringLiteral("employee"));
        member.status = memberText(row, "status", QStringLiteral("active"));
        members.append(member);
    }
    return members;
}

} // namespace

OrgService::OrgService(supabase::Client *client, AuthService *auth, QString portalUrl, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_auth(auth)
    , m_portalUrl(std::move(portalUrl))
    , m_clock([] { return std::chrono::system_clock::now(); })
{
}

std::optional<OrgMembership> OrgService::activeOrg() const
{
    if (!m_activeOrgId)
        return std::nullopt;
    for (const OrgMembership &membership : m_memberships) {
        if (membership.orgId == *m_activeOrgId)
            return membership;
    }
    return std::nullopt;
}

bool OrgService::isAdmin() const
{
    const auto org = activeOrg();
    return org && org->isAdmin();
}

int OrgService::activeSeatCount() const
{
    return static_cast<int>(std::count_if(m_roster.cbegin(), m_roster.cend(), [](const RosterMember &member) {
        return member.status == QLatin1String("active");
    }));
}

QList<OrgMembership> OrgService::membershipsFromRows(const Json &rows)
{
    if (!rows.is_array())
        throw std::runtime_error("membership rows are not a list");
    QList<OrgMembership> memberships;
    for (const Json &row : rows) {
        if (!row.is_object())
            continue;
        const auto embedded = row.find("biz_organizations");
        if (embedded == row.end() || !embedded->is_object())
            continue; // the organisation is not visible to this user
        const Json &org = *embedded;
        OrgMembership membership;
        membership.orgId = hasValue(org, "id") ? memberText(org, "id") : memberText(row, "org_id");
        membership.name = memberText(org, "name", QStringLiteral("Org"));
        membership.role = memberText(row, "role", QStringLiteral("employee"));
        membership.planTier = memberText(org, "plan_tier", QStringLiteral("free"));
        membership.seatLimit = memberInt(org, "seat_limit", 1);
        membership.status = memberText(org, "status", QStringLiteral("active"));
        memberships.append(membership);
    }
    return memberships;
}

QCoro::Task<void> OrgService::refresh()
{
    const std::optional<QString> userId = m_auth ? m_auth->userId() : std::nullopt;
    if (!m_client || !userId) {
        m_memberships.clear();
        m_activeOrgId.reset();
        m_roster.clear();
        Q_EMIT changed();
        co_return;
    }

    QPointer<OrgService> self(this);
    try {
        const Json rows
            = co_await m_client->from(membershipsTable)
                  .select(QStringLiteral(
                      "org_id,role,status,biz_organizations(id,name,plan_tier,seat_limit,status)"))
                  .eq(QStringLiteral("user_id"), *userId)
                  .eq(QStringLiteral("status"), QStringLiteral("active"))
                  .execute();
        if (!self)
            co_return;
        m_memberships = membershipsFromRows(rows);

        const bool activeStillMember = m_activeOrgId
            && std::any_of(m_memberships.cbegin(), m_memberships.cend(),
                           [&](const OrgMembership &membership) {
                               return membership.orgId == *m_activeOrgId;
                           });
        if (!activeStillMember) {
            // Another organisation's members must not stand for this one's, should its
            // roster fail to load.
            m_roster.clear();
            if (m_memberships.isEmpty())
                m_activeOrgId.reset();
            else
                m_activeOrgId = m_memberships.constFirst().orgId;
        }

        if (!m_activeOrgId || !isAdmin())
            m_roster.clear();
        else
            co_await refreshRoster();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[OrgService] refresh: ") + currentErrorText();
    }
    if (self)
        Q_EMIT changed();
}

QCoro::Task<void> OrgService::refreshRoster()
{
    if (!m_client || !m_activeOrgId)
        co_return;
    const QString orgId = *m_activeOrgId;
    QPointer<OrgService> self(this);

    Json params = Json::object();
    params["p_org"] = orgId.toStdString();
    std::optional<QList<RosterMember>> members;
    try {
        const Json rows = co_await m_client->rpc(QStringLiteral("biz_org_roster"), std::move(params));
        members = rosterFromRows(rows, false);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!members) {
        // Without the procedure (or its permission) the membership table still lists every
        // member; it holds no addresses, so the user id stands in for the e-mail.
        try {
            const Json rows = co_await m_client->from(membershipsTable)
                                  .select(QStringLiteral("user_id,role,status,created_at"))
                                  .eq(QStringLiteral("org_id"), orgId)
                                  .execute();
            members = rosterFromRows(rows, true);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    // The user switched organisations while this was loading: the newer load owns the roster.
    if (m_activeOrgId != orgId)
        co_return;
    if (members)
        m_roster = std::move(*members);
    Q_EMIT changed();
}

void OrgService::setActiveOrg(const QString &orgId)
{
    const bool member
        = std::any_of(m_memberships.cbegin(), m_memberships.cend(),
                      [&](const OrgMembership &membership) { return membership.orgId == orgId; });
    if (!member)
        return;
    if (m_activeOrgId != orgId) {
        // Until the new roster arrives (and for good should it fail) the previous
        // organisation's members and seat count must not show as this one's.
        m_roster.clear();
        m_activeOrgId = orgId;
    }
    Q_EMIT changed();
    // Not awaited: the roster follows when it arrives.
    refreshRoster();
}

QString OrgService::portalPage(const QString &path) const
{
    QString base = m_portalUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

QString OrgService::inviteLink(const QString &token) const
{
    return portalPage(invitePath) + token;
}

QCoro::Task<InviteResult> OrgService::createInvite(QString email, QString role)
{
    if (!m_client || !m_activeOrgId)
        co_return InviteResult::failed(QStringLiteral("No org"));
    if (!isAdmin())
        co_return InviteResult::failed(QStringLiteral("Admin required"));

    const QString token = newInviteToken();
    Json row = Json::object();
    row["org_id"] = m_activeOrgId->toStdString();
    row["email"] = email.trimmed().toLower().toStdString();
    row["token"] = token.toStdString();
    row["role"] = role.toStdString();
    row["expires_at"] = timestamps::utcIso(m_clock() + inviteLifetime).toStdString();
    try {
        co_await m_client->from(invitesTable).insert(std::move(row)).execute();
    } catch (...) {
        co_return InviteResult::failed(QStringLiteral("Invite failed: ") + currentErrorText());
    }
    co_return InviteResult::created(inviteLink(token));
}

QCoro::Task<ActionResult> OrgService::updateMembership(QString userId, Json values)
{
    if (!m_client || !m_activeOrgId)
        co_return ActionResult::failed(QStringLiteral("No org"));
    QPointer<OrgService> self(this);
    try {
        // Row-level security filters an update it refuses down to no rows without an error,
        // so the changed rows come back and none means nothing was changed.
        const Json changedRows = co_await m_client->from(membershipsTable)
                                     .update(std::move(values))
                                     .eq(QStringLiteral("org_id"), *m_activeOrgId)
                                     .eq(QStringLiteral("user_id"), userId)
                                     .returning(QStringLiteral("user_id"))
                                     .execute();
        if (!changedRows.is_array() || changedRows.empty())
            co_return ActionResult::failed(
                QStringLiteral("Member not changed: not permitted or not a member"));
        if (self)
            co_await refreshRoster();
    } catch (...) {
        co_return ActionResult::failed(currentErrorText());
    }
    co_return ActionResult::done();
}

QCoro::Task<ActionResult> OrgService::updateMemberRole(QString userId, QString role)
{
    Json values = Json::object();
    values["role"] = role.toStdString();
    co_return co_await updateMembership(std::move(userId), std::move(values));
}

QCoro::Task<ActionResult> OrgService::deactivateMember(QString userId)
{
    Json values = Json::object();
    values["status"] = "disabled";
    co_return co_await updateMembership(std::move(userId), std::move(values));
}

QCoro::Task<QList<PendingInvite>> OrgService::pendingInvites()
{
    if (!m_client || !m_activeOrgId)
        co_return QList<PendingInvite>{};
    const Json rows = co_await m_client->from(invitesTable)
                          .select(QStringLiteral("id,email,role,token,expires_at"))
                          .eq(QStringLiteral("org_id"), *m_activeOrgId)
                          .isNull(QStringLiteral("accepted_at"))
                          .gt(QStringLiteral("expires_at"), timestamps::utcIso(m_clock()))
                          .order(QStringLiteral("expires_at"))
                          .order(QStringLiteral("id"))
                          .execute();
    if (!rows.is_array())
        throw std::runtime_error("invitation rows are not a list");
    QList<PendingInvite> invites;
    invites.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows) {
        PendingInvite invite;
        invite.id = memberText(row, "id");
        invite.email = memberText(row, "email");
        invite.role = memberText(row, "role", QStringLiteral("employee"));
        invite.token = memberText(row, "token");
        invite.expiresAt = QDateTime::fromString(memberText(row, "expires_at"), Qt::ISODateWithMs).toUTC();
        invites.append(invite);
    }
    co_return invites;
}

QCoro::Task<ActionResult> OrgService::revokeInvite(QString inviteId)
{
    if (!m_client || !m_activeOrgId)
        co_return ActionResult::failed(QStringLiteral("No org"));
    if (!isAdmin())
        co_return ActionResult::failed(QStringLiteral("Admin required"));
    try {
        // Row-level security filters a delete it refuses down to no rows without an error.
        const Json removed = co_await m_client->from(invitesTable)
                                 .remove()
                                 .eq(QStringLiteral("org_id"), *m_activeOrgId)
                                 .eq(QStringLiteral("id"), inviteId)
                                 .returning(QStringLiteral("id"))
                                 .execute();
        if (!removed.is_array() || removed.empty())
            co_return ActionResult::failed(QStringLiteral("Invitation not revoked: it is no longer there"));
    } catch (...) {
        co_return ActionResult::failed(currentErrorText());
    }
    co_return ActionResult::done();
}
