/*
 * Loads the signed-in user's memberships and keeps one of them as the active organisation.
 * refresh() fetches the rows, membershipsFromRows() turns them into the list, and the active id is
 * then kept, restored from preferOnce() or set to the first entry. setActive() chooses from that
 * same list, so it refuses an id the last load did not bring. Changes go through makeActive(),
 * which stores the id and then emits activeChanged(). preferOnce() has to come before the refresh
 * that is to use it.
 */
#include "core/services/ActiveOrganisation.h"

#include "core/formats/JsonText.h"
#include "core/services/AuthService.h"

#include <supabase/Client.h>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString membershipsTable = QStringLiteral("biz_memberships");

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
        // The whole trimmed text must be a number: " 12 " gives 12, "12 seats" gives the fallback.
        number = textForm(value).trimmed().toDouble(&ok);
        if (!ok)
            return fallback;
    } else {
        return fallback;
    }
    // NaN and the infinities have no integer value, and clamping would let NaN through to the
    // cast.
    if (!std::isfinite(number))
        return fallback;
    // Clamped before the cast, because converting a double outside int's range is undefined: 2.9
    // gives 2, and 1e12 gives the largest int.
    return static_cast<int>(std::clamp(std::trunc(number), double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

} // namespace

ActiveOrganisation::ActiveOrganisation(supabase::Client *client, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_auth(auth)
{
}

std::optional<OrgMembership> ActiveOrganisation::activeOrg() const
{
    // The active organisation is stored as an id and looked up at each call, so the answer carries
    // the role and plan of the latest load.
    if (!m_activeOrgId)
        return std::nullopt;
    for (const OrgMembership &membership : m_memberships) {
        if (membership.orgId == *m_activeOrgId)
            return membership;
    }
    return std::nullopt;
}

bool ActiveOrganisation::isAdmin() const
{
    const auto org = activeOrg();
    return org && org->isAdmin();
}

QList<OrgMembership> ActiveOrganisation::membershipsFromRows(const Json &rows)
{
    // Throwing keeps a malformed answer apart from an empty list, which would mean the user has no
    // organisation. In refresh() the throw comes before the assignment, so the old list and active
    // id stay.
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
        // The embedded organisation's id comes first, with the membership's own org_id as the
        // fallback.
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

QCoro::Task<void> ActiveOrganisation::refresh()
{
    const std::optional<QString> userId = m_auth ? m_auth->userId() : std::nullopt;
    if (!m_client || !userId) {
        // Without a client or a signed-in user nothing may linger from before, so the list is
        // emptied before listeners hear that no organisation is active.
        m_memberships.clear();
        makeActive(std::nullopt);
        co_return;
    }

    // This object can be destroyed while the request is under way; the guarded pointer then turns
    // null, and the check after the wait returns before any member is touched.
    const QPointer<ActiveOrganisation> alive(this);
    const Json rows = co_await m_client->from(membershipsTable)
                          .select(QStringLiteral(
                              "org_id,role,status,biz_organizations(id,name,plan_tier,seat_limit,status)"))
                          .eq(QStringLiteral("user_id"), *userId)
                          .eq(QStringLiteral("status"), QStringLiteral("active"))
                          // "The first membership" must be the same one at every start: with
                          // no order, PostgreSQL returns a row moved by an update last.
                          .order(QStringLiteral("created_at"))
                          .order(QStringLiteral("org_id"))
                          .execute();
    if (!alive)
        co_return;
    // The list is replaced before makeActive() emits, so listeners that call activeOrg() find the
    // new entry.
    m_memberships = membershipsFromRows(rows);

    const bool activeStillMember = m_activeOrgId
        && std::any_of(m_memberships.cbegin(), m_memberships.cend(),
                       [&](const OrgMembership &membership) { return membership.orgId == *m_activeOrgId; });
    // Keeping the choice emits no signal, even if the role or plan in the list changed. A
    // preference still waiting stays unused for a later refresh.
    if (activeStillMember)
        co_return;
    if (m_memberships.isEmpty()) {
        makeActive(std::nullopt);
        co_return;
    }
    // Taken and cleared in one step, so it is tried once, whether or not it matches.
    const QString preferred = std::exchange(m_preferredOrgId, QString());
    const bool restore = !preferred.isEmpty()
        && std::any_of(m_memberships.cbegin(), m_memberships.cend(), [&](const OrgMembership &membership) {
               // Being a member is not enough for a restore; the user must be an admin there, else
               // the first membership is taken.
               return membership.orgId == preferred && membership.isAdmin();
           });
    // constFirst() needs a list with entries, which the return above ensures.
    makeActive(restore ? preferred : m_memberships.constFirst().orgId);
}

void ActiveOrganisation::preferOnce(const QString &orgId)
{
    // Just stored, not checked: the memberships may not be loaded yet.
    m_preferredOrgId = orgId;
}

bool ActiveOrganisation::setActive(const QString &orgId)
{
    const bool member
        = std::any_of(m_memberships.cbegin(), m_memberships.cend(),
                      [&](const OrgMembership &membership) { return membership.orgId == orgId; });
    if (!member)
        return false;
    makeActive(orgId);
    return true;
}

void ActiveOrganisation::makeActive(std::optional<QString> orgId)
{
    // Setting the same id again is silent, so listeners do not reload for nothing.
    if (m_activeOrgId == orgId)
        return;
    m_activeOrgId = std::move(orgId);
    // Sent after the id is stored, so a listener reading it back gets the new one; an empty text
    // says that none is active.
    Q_EMIT activeChanged(m_activeOrgId.value_or(QString()));
}
