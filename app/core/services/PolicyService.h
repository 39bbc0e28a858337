#pragma once

#include "core/formats/JsonText.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}
class ActiveOrganisation;

// The organisation's publish cooldowns, in whole hours.
struct OrgPolicy
{
    int identityHours = 168;
    int offersHours = 24;

    bool operator==(const OrgPolicy &) const = default;
};

// What one member may push; every permission is granted unless the row says otherwise.
struct MemberPermissions
{
    bool allowIdentity = true;
    bool allowOffers = true;
    bool allowContext = true;

    bool operator==(const MemberPermissions &) const = default;

    // Read off a biz_member_push_policy row; none, or a missing or null column, grants.
    // Throws std::runtime_error for a column that holds something other than a boolean.
    static MemberPermissions fromRow(const std::optional<RowMap> &row);
};

// Reads and saves the active organisation's publish policy and its members' push policies.
// Holds nothing between calls. The saves are done with a confirmation text, or fail with the
// text the screen shows: "Bad state: …" for their own refusals, the backend's error text.
class PolicyService
{
public:
    PolicyService(supabase::Client *client, ActiveOrganisation *org);

    // 168 h and 24 h without a backend, an organisation, a row or a value; stored values are
    // cut to whole hours. Backend errors, and values that are not numbers an int can hold,
    // reach the caller.
    QCoro::Task<OrgPolicy> loadOrgPolicy();
    // "Saved org policy (identity 168h, offers 24h)".
    QCoro::Task<Result<QString>> upsertOrgPolicy(int identityHours, int offersHours);

    // The member's row, or none (also without a backend, an organisation or a user id).
    QCoro::Task<std::optional<RowMap>> loadMemberPolicy(QString userId);
    // "Saved member push policy for " and `userId` as passed in; stored trimmed.
    QCoro::Task<Result<QString>> upsertMemberPolicy(bool allowContext, bool allowIdentity, bool allowOffers,
                                                    QString userId);

    // A cooldown column read as hours: null or missing gives `unset`, a fraction is cut off.
    static int hoursFrom(const RowMap &row, const char *column, int unset);

private:
    supabase::Client *m_client;
    ActiveOrganisation *m_org;
};
