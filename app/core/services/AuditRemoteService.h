#pragma once

#include "core/formats/JsonText.h"
#include "core/rules/MemberNames.h"
#include "core/rules/Scoreboard.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}
class FileDialogs;
class ActiveOrganisation;

// Which share-audit rows a page holds; an empty value lets every row through.
struct ShareAuditFilter
{
    QString actorUserId;
    QString direction;
};

// What an export offered and wrote.
struct ShareAuditExport
{
    QString suggestedName;
    QString path; // empty when the dialog was cancelled
    qsizetype rows = 0; // rows below the header
};

// The organisation's share audit as the server holds it: read, exported as CSV or Excel, and counted
// into the rep scoreboard. Holds no data: every call reads the backend afresh for the
// organisation active at that moment.
class AuditRemoteService
{
public:
    // `client` null: the backend is not configured. `dialogs` shows the export's save dialog.
    AuditRemoteService(supabase::Client *client, ActiveOrganisation *org, FileDialogs *dialogs);

    static constexpr int screenLimit = 200;
    static constexpr int exportLimit = 1000;
    static constexpr int scoreboardLimit = 2000;

    // The newest `limit` rows of the active organisation, newest first, read in pages as the
    // backend caps each read; empty without a backend or an organisation. A failing query
    // throws.
    QCoro::Task<QList<RowMap>> loadShareAudit(int limit = screenLimit);
    // One page of the rows that `filter` lets through, newest first: the first `limit` of them,
    // or with `after` (the last row of the page before) the `limit` next older ones. Pages
    // continue on (created_at, id), so rows that arrive meanwhile shift nothing. Empty without
    // a backend or an organisation; a failing query throws.
    QCoro::Task<QList<RowMap>> loadShareAuditPage(ShareAuditFilter filter, std::optional<RowMap> after,
                                                  int limit = screenLimit);

    // Offers the newest 1000 rows as a CSV file through the save dialog, each actor's e-mail
    // (from `names`) beside the id; done with what was offered and written, also when the
    // dialog was cancelled. A failing query throws before the dialog opens (nothing was
    // offered); a file that cannot be written fails with its error's text.
    QCoro::Task<Result<ShareAuditExport>> exportShareAuditCsv(MemberNames names = {});
    // The same rows and columns as an Excel workbook of text cells ("share_audit_<ms>.xlsx",
    // sheet "Share audit"), packed on a worker thread once a file was chosen. A value the
    // workbook cannot hold fails as invalid input.
    QCoro::Task<Result<ShareAuditExport>> exportShareAuditExcel(MemberNames names = {});

    // Members ranked by their shares among the newest 2000 audit rows, with their follow-ups
    // (meeting requests and inbox items, every one of them); the member key in `rep`. Everything
    // counted belongs to the organisation active when it starts. The backend counts; a backend
    // without the counting procedure has the rows read and counted here instead. A failing
    // count throws.
    QCoro::Task<QList<ScoreboardRow>> scoreboard();

    // id, actor_user_id, actor_email, direction, share_mode, peer_wyl_user_id, created_at
    static QStringList exportColumns();

private:
    std::optional<QString> activeOrgId() const;
    QCoro::Task<QList<ScoreboardRow>> countedOnBackend(QString orgId);
    QCoro::Task<QList<RowMap>> sharesOf(QString orgId, int limit);
    // Every row's `column` of `table` for the organisation; nothing on failure.
    QCoro::Task<QList<RowMap>> followUps(QString table, QString column, QString orgId);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    FileDialogs *m_dialogs;
    // Cleared once the backend turned out to lack the counting procedure.
    bool m_countsOnBackend = true;
};
