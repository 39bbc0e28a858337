#pragma once

#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}
class AuditService;
class ActiveOrganisation;
class RosterService;

// Ends a member's access to the active organisation at once through the backend function
// "biz-terminate-member" (login disabled, sessions ended, the member's vault wiped at their
// next check-in), records it in the local log and reloads the roster.
class TerminateService
{
public:
    // `client` null: the backend is not configured.
    TerminateService(supabase::Client *client, ActiveOrganisation *org, RosterService *roster,
                     AuditService *audit);

    static inline const QString functionName = QStringLiteral("biz-terminate-member");

    // "Terminated <email>" once the function has answered with success, the log line is
    // written and the roster reloaded; also when no answer came (or a gateway gave up) but the
    // membership reads as disabled afterwards. "<email> was already terminated", with the roster
    // reloaded and nothing logged, when the function answers 409 and the membership is disabled.
    // Fails as not permitted with "Bad state: No org session" or "Bad state: Admin required";
    // with "Bad state: terminate <status>: <the function's message>", of the status's kind,
    // when the function refuses; with the client's error when no answer came and the member is
    // still active (or that cannot be read). Nothing is logged unless the member was terminated.
    QCoro::Task<Result<QString>> terminateMember(QString email, QString userId);

    // The message of a JSON error body ("error", "message" or "msg"), cut to 200 characters;
    // empty for any other body (a gateway's HTML page).
    static QString serverMessage(const QString &body);

private:
    // The member's membership status in `orgId`; none when it cannot be read.
    QCoro::Task<std::optional<QString>> membershipStatus(QString orgId, QString userId);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    RosterService *m_roster;
    AuditService *m_audit;
};
