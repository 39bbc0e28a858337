#include "core/services/TerminateService.h"

#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/RosterService.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <optional>

namespace {

// The function's refusal: of its status's kind, worded as the service's own refusals are.
Failure refusal(int status, const QString &body)
{
    const FailureKind kind = Failure::fromException(supabase::Error(status, QString(), QString())).kind;
    return {kind,
            errorText(StateError(QStringLiteral("terminate %1: %2").arg(QString::number(status), body)))};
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

QCoro::Task<Result<QString>> TerminateService::terminateMember(QString email, QString userId)
{
    const std::optional<QString> orgId = m_org ? m_org->activeOrgId() : std::nullopt;
    if (!m_client || !orgId)
        co_return notPermitted(QStringLiteral("No org session"));
    if (!m_org->isAdmin())
        co_return notPermitted(QStringLiteral("Admin required"));

    const supabase::Json body{
        {"org_id", orgId->toStdString()}, {"user_id", userId.toStdString()}, {"email", email.toStdString()}};
    supabase::FunctionResponse response;
    try {
        response = co_await m_client->invoke(functionName, body);
    } catch (const supabase::Error &error) {
        // The client raises every answer outside 2xx; the function's answer (status and body)
        // is what says why. A failure without an answer (status 0) stays the client's error.
        if (error.status() <= 0)
            co_return Result<QString>::failed(Failure::fromException(error));
        co_return Result<QString>::failed(refusal(error.status(), error.details()));
    }
    if (response.status >= 300)
        co_return Result<QString>::failed(refusal(response.status, QString::fromUtf8(response.body)));

    co_await m_audit->log(
        QStringLiteral("TERMINATION: disable + force logout + wipe vault for %1 (%2)").arg(email, userId));
    co_await m_roster->refresh();
    co_return Result<QString>::done(QStringLiteral("Terminated ") + email);
}
