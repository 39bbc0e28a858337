#pragma once

#include "core/formats/JsonText.h"
#include "core/services/KeysetPage.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace supabase {
class Client;
}
class AuditService;
class ActiveOrganisation;

enum class CardList { Templates, EventCards, Assignments };

// The active organisation's card templates, event cards and the assignments of templates to
// members. Holds nothing between calls: the client and the active organisation are read at
// every call, and nothing is announced, so screens reload after each action. Lists are read in
// keyset pages: templates and event cards newest first, assignments oldest first.
class CardsService
{
public:
    CardsService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit);

    // A page of at most `limit` rows of one list in its order, continuing after `after`
    // (a page's `last`; null for the first page). An assignment carries the title of its
    // template (`template`) and the label and claim code of its kiosk (`kiosk`), each null when
    // the caller cannot read it. Empty without a backend or an active organisation; a failing
    // read throws, except that event cards read as none then.
    QCoro::Task<KeysetPage> listPage(CardList list, Json after, int limit);
    // The rows of one list the caller can read, counted by the backend; none for event cards
    // that cannot be read. Without a backend or an active organisation 0; failures throw.
    QCoro::Task<qint64> listCount(CardList list);
    // How many assignments the template has, counted by the backend.
    QCoro::Task<qint64> assignmentCount(QString templateId);

    // `kind` is "company" or "event". The title is stored trimmed and logged as typed. Without a
    // backend or an active organisation each fails as not permitted with "No org".
    QCoro::Task<Result<>> createTemplate(QString kind, QString title);
    QCoro::Task<Result<>> createEventCard(QString title);
    QCoro::Task<Result<>> assignCard(QString userId, QString templateId);

    // Changes and removals of the active organisation's rows, by id. Row-level security lets
    // owners and admins only; a row it hides, or one gone meanwhile, fails as not found with
    // "… not changed: not permitted or no such …" and nothing is logged. A new title is stored
    // trimmed and must not be empty. Deleting a template deletes its assignments with it (the
    // backend cascades).
    QCoro::Task<Result<>> renameTemplate(QString templateId, QString title);
    QCoro::Task<Result<>> deleteTemplate(QString templateId, QString title);
    QCoro::Task<Result<>> renameEventCard(QString eventCardId, QString title);
    QCoro::Task<Result<>> deleteEventCard(QString eventCardId, QString title);
    QCoro::Task<Result<>> removeAssignment(QString assignmentId);

private:
    QCoro::Task<Result<>> insertAndLog(QString table, Json row, QString logMessage);
    // Updates the row with `values`, or deletes it when `values` is null.
    QCoro::Task<Result<>> changeAndLog(QString table, QString id, Json values, QString what,
                                       QString logMessage);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    AuditService *m_audit;
};
