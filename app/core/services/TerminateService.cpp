#include "core/services/TerminateService.h"

#include "core/formats/JsonText.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/RequestKeys.h"
#include "core/services/RosterService.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <optional>

namespace {

const QString membershipsTable = QStringLiteral("biz_memberships");
constexpr qsizetype messageLimit = 200;

// The function's refusal: of its status's kind, worded as the service's own refusals are, with
// the function's own message rather than its body (a gateway answers with an HTML page).
Failure refusal(int status, const QString &body)
{
    const FailureKind kind = Failure::fromException(supabase::Error(status, QString(), QString())).kind;
    QString message = TerminateService::serverMessage(body);
    if (message.isEmpty())
        message = QStringLiteral("no readable answer from the backend");
    return {kind,
            errorText(StateError(QStringLiteral("terminate %1: %2").arg(QString::number(status), message)))};
}

Result<QString> notPermitted(const QString &message)
{
    return Result<QString>::failed(FailureKind::NotPermitted, errorText(StateError(message)));
}

} // namespace

TerminateService::TerminateService(supabase::Client *client, ActiveOrganisation *org, RosterService *roster,
                                   AuditService *audit)
    : m_client(client)
    , m_org(org)
    , m_roster(roster)
    , m_audit(audit)
{
}

QString TerminateService::serverMessage(const QString &body)
{
    const Json parsed = Json::parse(body.toStdString(), nullptr, false);
    if (!parsed.is_object())
        return {};
    for (const char *field : {"error", "message", "msg"}) {
        const auto it = parsed.find(field);
        if (it == parsed.end() || !it->is_string())
            continue;
        const QString message = QString::fromStdString(it->get<std::string>()).simplified();
        if (message.isEmpty())
            continue;
        return message.size() > messageLimit ? message.left(messageLimit) + QStringLiteral("…") : message;
    }
    return {};
}

QCoro::Task<std::optional<QString>> TerminateService::membershipStatus(QString orgId, QString userId)
{
    try {
        const std::optional<Json> row = co_await m_client->from(membershipsTable)
                                            .select(QStringLiteral("status"))
                                            .eq(QStringLiteral("org_id"), orgId)
                                            .eq(QStringLiteral("user_id"), userId)
                                            .maybeSingle();
        if (row && row->is_object())
            co_return memberText(*row, "status");
    } catch (...) {
        // Unknown: the call's own failure stands.
    }
    co_return std::nullopt;
}

QCoro::Task<Result<QString>> TerminateService::terminateMember(QString email, QString userId)
{
    const std::optional<QString> orgId = m_org ? m_org->activeOrgId() : std::nullopt;
    if (!m_client || !orgId)
        co_return notPermitted(QStringLiteral("No org session"));
    if (!m_org->isAdmin())
        co_return notPermitted(QStringLiteral("Admin required"));

    const supabase::Json body{
        {"org_id", orgId->toStdString()}, {"user_id", userId.toStdString()}, {"email", email.toStdString()}};
    std::optional<supabase::Error> error;
    try {
        // One key for this termination, sent again with each resend (by the network stack on a
        // dropped connection, or below after a lost answer): the function answers a repeat as it
        // answered the first arrival, not with "already terminated".
        const supabase::FunctionResponse response
            = co_await requestkeys::invoke(m_client, functionName, body, requestkeys::newKey());
        // The client raises every answer outside 2xx; this is a guard should that change.
        if (response.status >= 300)
            error.emplace(response.status, QString(), QString(), QString::fromUtf8(response.body));
    } catch (const supabase::Error &raised) {
        error = raised;
    }

    if (error) {
        const int status = error->status();
        const Failure failure
            = status > 0 ? refusal(status, error->details()) : Failure::fromException(*error);
        // Without an answer, or from a gateway that gave up, the function may have terminated the
        // member all the same. A 409 means "already terminated" only when the membership says so:
        // an organisation's last owner is refused with 409 too.
        if (failure.kind != FailureKind::Network && status != 409)
            co_return Result<QString>::failed(failure);
        const std::optional<QString> membership = co_await membershipStatus(*orgId, userId);
        if (membership != QStringLiteral("disabled"))
            co_return Result<QString>::failed(failure);
        if (status == 409) {
            co_await m_roster->refresh();
            co_return Result<QString>::done(email + QStringLiteral(" was already terminated"));
        }
        // Done although its answer was lost: reported and logged as the answer would have been.
    }

    co_await m_audit->log(
        QStringLiteral("TERMINATION: disable + force logout + wipe vault for %1 (%2)").arg(email, userId));
    co_await m_roster->refresh();
    co_return Result<QString>::done(QStringLiteral("Terminated ") + email);
}
