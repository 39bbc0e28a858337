#pragma once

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
    // written and the roster reloaded. Throws StateError "No org session", "Admin required" or
    // "terminate <status>: <body>" when the function refuses; a transport failure throws the
    // client's error. Nothing is logged or reloaded unless the member was terminated.
    QCoro::Task<QString> terminateMember(QString email, QString userId);

private:
    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    RosterService *m_roster;
    AuditService *m_audit;
};
