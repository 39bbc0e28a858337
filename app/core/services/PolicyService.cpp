/*
 * Reads and upserts two policy tables, one keyed by organisation and one by organisation and user,
 * for the organisation that is active when the call starts. The active id is copied before the
 * first wait, so switching organisation during a request does not redirect it. Reads turn an
 * absent row or value into a default and let errors propagate, whereas saves catch backend errors
 * and hand them back as a failed Result.
 */
#include "core/services/PolicyService.h"

#include "core/formats/Timestamps.h"
#include "core/services/ActiveOrganisation.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const QString orgPolicyTable = QStringLiteral("biz_org_publish_policy");
const QString memberPolicyTable = QStringLiteral("biz_member_push_policy");

// Rows are built outside the coroutines: GCC 12 cannot keep brace-initialised JSON with
// string-literal keys in a coroutine frame.
Json orgPolicyRow(const QString &orgId, int identityHours, int offersHours)
{
    // updated_at is written on every save: a column default applies only when a row is inserted,
    // so an upsert that hits an existing row would otherwise leave the old time standing.
    return Json{{"org_id", orgId.toStdString()},
                {"identity_cooldown_hours", identityHours},
                {"offers_cooldown_hours", offersHours},
                {"updated_at", timestamps::utcIsoNow().toStdString()}};
}

Json memberPolicyRow(const QString &orgId, const QString &userId, bool allowIdentity, bool allowOffers,
                     bool allowContext)
{
    return Json{{"org_id", orgId.toStdString()},   {"user_id", userId.toStdString()},
                {"allow_identity", allowIdentity}, {"allow_offers", allowOffers},
                {"allow_context", allowContext},   {"updated_at", timestamps::utcIsoNow().toStdString()}};
}

QString orgSaved(int identityHours, int offersHours)
{
    return QStringLiteral("Saved org policy (identity %1h, offers %2h)").arg(identityHours).arg(offersHours);
}

// A refusal of the service's own, worded as a StateError is shown.
QString refusalText(const QString &message)
{
    return errorText(StateError(message));
}

bool permission(const RowMap &row, const char *column)
{
    // Absent and null both grant. Anything else that is not a boolean throws, so the text "false"
    // is never taken for a grant or a refusal.
    const auto it = row.find(column);
    if (it == row.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        throw std::runtime_error(std::string("Not a boolean: ") + column);
    return it->get<bool>();
}

} // namespace

MemberPermissions MemberPermissions::fromRow(const std::optional<RowMap> &row)
{
    // A value that is not a JSON object counts as no row and grants everything, because the
    // default-constructed permissions are all true.
    if (!row || !row->is_object())
        return {};
    return {permission(*row, "allow_identity"), permission(*row, "allow_offers"),
            permission(*row, "allow_context")};
}

PolicyService::PolicyService(supabase::Client *client, ActiveOrganisation *org)
    : m_client(client)
    , m_org(org)
{
}

int PolicyService::hoursFrom(const RowMap &row, const char *column, int unset)
{
    // Missing and null are told apart from a stored 0: the first two give `unset`, while 0 is
    // returned as 0 hours.
    const auto it = row.find(column);
    if (it == row.end() || it->is_null())
        return unset;
    if (!it->is_number())
        throw std::runtime_error(std::string("Not a number of hours: ") + column);
    // The cut goes towards zero, so 24.9 becomes 24 and -1.5 becomes -1. The range test that
    // follows is written as a negated "inside" test because NaN fails both comparisons and is
    // thereby refused too.
    const double hours = std::trunc(it->get<double>());
    // Cutting a value beyond int's range would be undefined; such a row is refused instead.
    if (!(hours >= std::numeric_limits<int>::min() && hours <= std::numeric_limits<int>::max()))
        throw std::runtime_error(std::string("Hours out of range: ") + column);
    return static_cast<int>(hours);
}

QCoro::Task<OrgPolicy> PolicyService::loadOrgPolicy()
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return OrgPolicy{};
    const std::optional<Json> row
        = co_await m_client->from(orgPolicyTable)
              .select(QStringLiteral("identity_cooldown_hours,offers_cooldown_hours"))
              .eq(QStringLiteral("org_id"), *orgId)
              .maybeSingle();
    if (!row || !row->is_object())
        co_return OrgPolicy{};
    // Defaults apply column by column: a row with 72 identity hours and a null offers value gives
    // 72 h and 24 h.
    const OrgPolicy defaults;
    co_return OrgPolicy{hoursFrom(*row, "identity_cooldown_hours", defaults.identityHours),
                        hoursFrom(*row, "offers_cooldown_hours", defaults.offersHours)};
}

QCoro::Task<Result<QString>> PolicyService::upsertOrgPolicy(int identityHours, int offersHours)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<QString>::failed(FailureKind::NotPermitted,
                                          refusalText(QStringLiteral("Sign in and select an org first.")));
    try {
        // With org_id as the conflict column, a second save overwrites the organisation's row
        // instead of adding another.
        co_await m_client->from(orgPolicyTable)
            .upsert(orgPolicyRow(*orgId, identityHours, offersHours), QStringLiteral("org_id"))
            .execute();
    } catch (...) {
        co_return Result<QString>::failed(Failure::fromCurrentException());
    }
    co_return Result<QString>::done(orgSaved(identityHours, offersHours));
}

QCoro::Task<std::optional<RowMap>> PolicyService::loadMemberPolicy(QString userId)
{
    // An empty user id is answered without a request. The id is not trimmed here, so it has to
    // match the stored one exactly.
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId || userId.isEmpty())
        co_return std::nullopt;
    const std::optional<Json> row = co_await m_client->from(memberPolicyTable)
                                        .select()
                                        .eq(QStringLiteral("org_id"), *orgId)
                                        .eq(QStringLiteral("user_id"), userId)
                                        .maybeSingle();
    co_return row;
}

QCoro::Task<Result<QString>> PolicyService::upsertMemberPolicy(bool allowContext, bool allowIdentity,
                                                               bool allowOffers, QString userId)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    // An id made only of spaces becomes empty here and is refused before anything is sent.
    const QString member = userId.trimmed();
    if (!m_client || !orgId || member.isEmpty()) {
        // No member is the form's fault; no session or organisation is a missing permission.
        const FailureKind kind = m_client && orgId ? FailureKind::InvalidInput : FailureKind::NotPermitted;
        co_return Result<QString>::failed(kind, refusalText(QStringLiteral("Org and member required.")));
    }
    try {
        // The row builder takes identity, offers, context, while this method receives context,
        // identity, offers. All are bool, so the compiler would not notice a swap; keep the order
        // in step when adding a permission. The conflict columns are the pair, so one user can
        // have a separate row in each organisation.
        co_await m_client->from(memberPolicyTable)
            .upsert(memberPolicyRow(*orgId, member, allowIdentity, allowOffers, allowContext),
                    QStringLiteral("org_id,user_id"))
            .execute();
    } catch (...) {
        co_return Result<QString>::failed(Failure::fromCurrentException());
    }
    co_return Result<QString>::done(QStringLiteral("Saved member push policy for ") + userId);
}
