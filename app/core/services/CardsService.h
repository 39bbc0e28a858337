#pragma once

#include "core/formats/JsonText.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace supabase {
class Client;
}
class AuditService;
class ActiveOrganisation;

// The active organisation's card templates, event cards and the assignments of templates to
// members. Holds nothing between calls: the client and the active organisation are read at
// every call, and nothing is announced, so screens reload after each action.
class CardsService
{
public:
    CardsService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit);

    // Newest first. Empty without a backend or an active organisation; backend errors reach
    // the caller.
    QCoro::Task<QList<RowMap>> listTemplates();
    // Newest first; any failure gives an empty list.
    QCoro::Task<QList<RowMap>> listEventCards();
    // In the backend's order; backend errors reach the caller.
    QCoro::Task<QList<RowMap>> listAssignments();

    // `kind` is "company" or "event". The title is stored trimmed and logged as typed. Without a
    // backend or an active organisation each fails as not permitted with "No org".
    QCoro::Task<Result<>> createTemplate(QString kind, QString title);
    QCoro::Task<Result<>> createEventCard(QString title);
    QCoro::Task<Result<>> assignCard(QString userId, QString templateId);

private:
    QCoro::Task<QList<RowMap>> listNewestFirst(QString table);
    QCoro::Task<Result<>> insertAndLog(QString table, Json row, QString logMessage);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    AuditService *m_audit;
};
