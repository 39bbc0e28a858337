#pragma once

#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QString>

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
    // written and the roster reloaded. Fails as not permitted with "Bad state: No org session"
    // or "Bad state: Admin required"; with "Bad state: terminate <status>: <body>", of the
    // status's kind, when the function refuses; with the client's error when no answer came.
    // Nothing is logged or reloaded unless the member was terminated.
    QCoro::Task<Result<QString>> terminateMember(QString email, QString userId);

private:
    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    RosterService *m_roster;
    AuditService *m_audit;
};
