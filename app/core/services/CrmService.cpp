/*
 * Carries out the contact work of the active organisation against the backend: reading contacts
 * and their segments, draining the outbox, taking in kiosk and CSV input, exporting, and undoing
 * an import. An import reads the organisation once at its start and keeps that id to the end,
 * sends its rows in batches, and finishes by recording the run and logging it. A checked import
 * takes two calls: the first parses the text and marks rows the backend already knows, the second
 * takes that result back, plans the writes and sends them into a job. The job's id is what a later
 * undo needs, and the rows refused on the way can be saved as a file.
 */
#include "core/services/CrmService.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/Timestamps.h"
#include "core/formats/XlsxTable.h"
#include "core/platform/ExportFile.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/CrmContactWrites.h"
#include "core/services/RequestKeys.h"
#include "core/support/EventLoopBudget.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>
#include <supabase/QueryBuilder.h>

#include <QLocale>
#include <QSet>

using namespace crmwrites;

namespace {

const QString outboxTable = QStringLiteral("biz_crm_outbox");

// The drain's update of one outbox row: exported now (the caller checked that it has an id).
supabase::PreparedRequest exportedUpdate(supabase::Client *client, const RowMap &row)
{
    auto update = client->from(outboxTable);
    // The filter on the id is what confines the change to one row; an update without a filter
    // would address the whole table.
    update.update(Json{{"status", "exported"}, {"exported_at", timestamps::utcIsoNow().toStdString()}})
        .eq(QStringLiteral("id"), textForm(row.at("id")));
    // Nothing has been sent at this point: drainOutbox() hands the prepared request on to be sent,
    // and resent if its answer is lost.
    return update.prepare();
}

const QString segmentCountsProcedure = QStringLiteral("biz_crm_segment_counts");

// Built outside the coroutines: GCC 12 fails on string literals in some of them.
Json orgParameter(const QString &orgId)
{
    return Json{{"p_org", orgId.toStdString()}};
}

// The backend's one row of counts as the five segments.
SegmentTally tallyOf(const Json &rows)
{
    // Only an array holding exactly one object is accepted. An empty array or a second row throws,
    // so an odd answer is not shown as counts of zero.
    if (!rows.is_array() || rows.size() != 1 || !rows[0].is_object())
        throw StateError(QStringLiteral("segment counts: unexpected answer"));
    const Json &row = rows[0];
    // A column that is missing or null throws here, so a partial answer does not pass as a zero
    // either.
    const auto number = [&row](const char *column) { return row.at(column).get<qint64>(); };
    SegmentTally tally;
    tally.contacts = number("contacts");
    // The backend counts without the row limits of the lists, so these numbers stand for the whole
    // organisation; the fallback in segmentCounts() sets false.
    tally.wholeOrganisation = true;
    // The order of these pairs is the order of the segments in the tally.
    const std::pair<QString, const char *> columns[] = {{crmsegments::offerResponders, "offer_responders"},
                                                        {crmsegments::kioskWalkIns, "kiosk_walk_ins"},
                                                        {crmsegments::waitlist, "waitlist"},
                                                        {crmsegments::mailing, "mailing"},
                                                        {crmsegments::hotLeads, "hot_leads"}};
    for (const auto &[name, column] : columns)
        tally.segments.append({name, static_cast<int>(number(column))});
    return tally;
}

// Rows per match request and per write of a checked import.
constexpr qsizetype checkBatchRows = 1000;

// The order of `indexes` is kept because the backend answers with positions in this array: for
// indexes 4 and 9, a row_index of 1 means row 9 of the check.
Json matchRows(const ImportCheck &check, const QList<qsizetype> &indexes)
{
    Json rows = Json::array();
    for (const qsizetype index : indexes) {
        const ImportRow &row = check.rows[index];
        rows.push_back(Json{{"email", row.email.toStdString()}, {"phone", row.phone.toStdString()}});
    }
    return rows;
}

Json matchParameters(const QString &orgId, Json rows)
{
    return Json{{"p_org", orgId.toStdString()}, {"p_rows", std::move(rows)}};
}

Json jobParameters(const QString &orgId, const QString &jobId)
{
    return Json{{"p_org", orgId.toStdString()}, {"p_job", jobId.toStdString()}};
}

// "imported" and "created" both carry the contacts created, and filled contacts are counted apart:
// 40 created and 5 filled give imported 40, not 45.
Json checkedCounts(const CheckedImportResult &outcome, const QString &fileName)
{
    return Json{{"imported", outcome.created},      {"created", outcome.created},
                {"filled", outcome.filled},         {"skipped", outcome.skipped},
                {"errors", outcome.refused.size()}, {"file", fileName.toStdString()}};
}

// A stop outranks a cancel, so a run that failed is not recorded as merely cancelled.
QString checkedStatus(bool stopped, bool cancelled)
{
    return stopped  ? QStringLiteral("failed")
        : cancelled ? QStringLiteral("cancelled")
                    : QStringLiteral("done");
}

// The values a row writes: the contact fields that have one.
Json contactValues(const ImportRow &row)
{
    // Empty fields are left out instead of being sent as empty strings, so a row with just a phone
    // becomes an object with one key. Starting from an object keeps a row without values an empty
    // object rather than null.
    Json values = Json::object();
    if (!row.displayName.isEmpty())
        values["display_name"] = row.displayName.toStdString();
    if (!row.phone.isEmpty())
        values["phone"] = row.phone.toStdString();
    if (!row.email.isEmpty())
        values["email"] = row.email.toStdString();
    return values;
}

// What a checked import sends: the rows to create and the contacts to fill, in file order.
struct ImportWrites
{
    // The lists hold positions, not copies, so a row that planWrites() completes later in its pass
    // is still sent with the added values.
    QList<qsizetype> create; // indexes into check.rows
    QList<qsizetype> fill; // indexes of rows that match an existing contact
    // Counts rows that match an existing contact and are left alone, and repeats within the file,
    // including those whose values went into an earlier row.
    qint64 skipped = 0;
    QList<RefusedRow> refused;
};

// Decides each row's write. With Fill, a repeat of an earlier row of the file fills that row's
// empty fields before anything is sent, so it ends up in the earlier row's contact.
ImportWrites planWrites(ImportCheck &check, DuplicateChoice choice)
{
    // One pass in file order, which may change `check` itself. It has to finish before
    // createRows() or fillRows() reads the rows, or values merged from later repeats would be
    // missing from what is sent.
    ImportWrites writes;
    for (qsizetype i = 0; i < check.rows.size(); ++i) {
        ImportRow &row = check.rows[i];
        switch (row.kind) {
        case ImportRow::Kind::Refused:
            writes.refused.append({row.line, row.error});
            break;
        case ImportRow::Kind::New:
            writes.create.append(i);
            break;
        // The row matches a contact the organisation has, so the choice decides alone: a second
        // contact, a fill of the one found, or nothing but a count.
        case ImportRow::Kind::Existing:
            if (choice == DuplicateChoice::Create)
                writes.create.append(i);
            else if (choice == DuplicateChoice::Fill)
                writes.fill.append(i);
            else
                ++writes.skipped;
            break;
        case ImportRow::Kind::InFile:
            if (choice == DuplicateChoice::Create) {
                writes.create.append(i);
            } else {
                // The target must lie before this row, which also rules out a row merging into
                // itself. Say row 0 has only an email and row 3 repeats it with a phone: row 0
                // takes the phone and is sent with both, and row 3 counts as skipped. If row 0
                // matches an existing contact, the phone travels in that contact's fill instead.
                if (choice == DuplicateChoice::Fill && row.earlier >= 0 && row.earlier < i) {
                    ImportRow &first = check.rows[row.earlier];
                    for (auto [mine, theirs] :
                         {std::pair{&row.displayName, &first.displayName},
                          std::pair{&row.phone, &first.phone}, std::pair{&row.email, &first.email}}) {
                        // Only gaps are filled, so with several repeats the first non-empty value
                        // in file order wins.
                        if (theirs->isEmpty())
                            *theirs = *mine;
                    }
                }
                ++writes.skipped;
            }
            break;
        }
    }
    return writes;
}

// `from` and `count` select positions in `indexes`, not rows of the check, and the range must lie
// inside `indexes`. With indexes 2, 5 and 7, from 1 and count 2 send rows 5 and 7.
Json createRows(const ImportCheck &check, const QList<qsizetype> &indexes, qsizetype from, qsizetype count)
{
    Json rows = Json::array();
    for (qsizetype i = from; i < from + count; ++i)
        rows.push_back(contactValues(check.rows[indexes[i]]));
    return rows;
}

Json fillRows(const ImportCheck &check, const QList<qsizetype> &indexes, qsizetype from, qsizetype count)
{
    Json rows = Json::array();
    for (qsizetype i = from; i < from + count; ++i) {
        const ImportRow &row = check.rows[indexes[i]];
        Json values = contactValues(row);
        // The fill has to say which contact it belongs to, since the row's own values may be the
        // very ones that contact lacks.
        values["contact_id"] = row.contactId.toStdString();
        rows.push_back(std::move(values));
    }
    return rows;
}

QString csvImportLogLine(qint64 created)
{
    return QStringLiteral("CSV import %1 contacts").arg(created);
}

QString importSummary(const CheckedImportResult &outcome)
{
    // Numbers follow the default locale's grouping, so 1234 reads 1,234 in US English. The text is
    // meant for display and should not be parsed back.
    const QLocale locale;
    return QStringLiteral("CSV import: %1 new, %2 filled, %3 skipped, %4 rows with errors")
        .arg(locale.toString(outcome.created), locale.toString(outcome.filled),
             locale.toString(outcome.skipped), locale.toString(outcome.refused.size()));
}

CrmJob jobOf(const Json &row)
{
    // A column that is missing, null or not a string becomes an empty string, so one incomplete
    // job does not make the whole list fail.
    const auto text = [&row](const char *column) {
        const auto value = row.find(column);
        return value != row.end() && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                        : QString();
    };
    CrmJob job;
    job.id = text("id");
    job.files = text("files");
    job.startedBy = text("started_by_email");
    // A job without a finish time, such as one still running, is dated by its creation.
    job.when = text("finished_at").isEmpty() ? text("created_at") : text("finished_at");
    job.status = text("status");
    const auto result = row.find("result_json");
    // A result that is absent or not an object becomes an empty object, so readers can look up
    // keys in it without testing its type first.
    job.result = result != row.end() && result->is_object() ? *result : Json::object();
    const auto undoable = row.find("undoable");
    // Undo is offered only on an explicit true; a missing or null column counts as no.
    job.undoable = undoable != row.end() && undoable->is_boolean() && undoable->get<bool>();
    return job;
}

// Stricter than jobOf(): an unexpected shape, or a missing count, throws, and undoImport() then
// reports a failure and writes no log line instead of claiming that nothing was removed.
UndoOutcome undoOf(const Json &rows)
{
    if (!rows.is_array() || rows.size() != 1 || !rows[0].is_object())
        throw StateError(QStringLiteral("undo: unexpected answer"));
    const Json &row = rows[0];
    return {row.at("removed").get<qint64>(), row.at("cleared").get<qint64>(), row.at("kept").get<qint64>()};
}

// Only the last extension goes: "list.2.csv" gives "list.2_errors.csv". A dot in first place is
// kept as part of the name, and an empty name gives "import_errors.csv".
QString errorFileName(const QString &fileName)
{
    QString base = fileName;
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0)
        base.truncate(dot);
    return (base.isEmpty() ? QStringLiteral("import") : base) + QStringLiteral("_errors.csv");
}

// Built outside the coroutines: GCC 12 fails on string literals in some of them.
QCoro::Task<std::optional<QString>> saveErrorFile(FileDialogs *dialogs, const QString &fileName,
                                                  QByteArray bytes)
{
    return exportfile::save(dialogs, QStringLiteral("Save error rows"), errorFileName(fileName),
                            QStringLiteral("csv"), std::move(bytes));
}

QString savedErrorRowsLine(qsizetype rows)
{
    return QStringLiteral("Saved %1 error rows").arg(rows);
}

QString undoLogLine(const QString &jobId, const UndoOutcome &undone)
{
    return QStringLiteral("Undid import %1: %2 removed, %3 fields cleared, %4 kept")
        .arg(jobId)
        .arg(undone.removed)
        .arg(undone.cleared)
        .arg(undone.kept);
}

const QString matchProcedure = QStringLiteral("biz_crm_match_contacts");
const QString fillProcedure = QStringLiteral("biz_crm_fill_contacts");
const QString recentJobsProcedure = QStringLiteral("biz_crm_recent_jobs");
const QString undoImportProcedure = QStringLiteral("biz_crm_undo_import");

// A refusal that names the rows sent (a value the database rejects), not the caller or the job:
// the batch is split to find the row at fault.
bool refusesRows(const std::exception &error)
{
    // Both the status and the code must fit. PostgreSQL codes starting with 22 are data errors and
    // those starting with 23 are constraint violations: a duplicate key, 23505, counts as a
    // refusal of rows, while a missing privilege, 42501, does not. Splitting on the latter would
    // only repeat the same error for each row.
    const auto *backend = dynamic_cast<const supabase::Error *>(&error);
    return backend && (backend->status() == 400 || backend->status() == 409)
        && (backend->code().startsWith(QStringLiteral("22"))
            || backend->code().startsWith(QStringLiteral("23")));
}

// The writes of one checked import into its job.
struct CheckedWriter
{
    supabase::Client *client = nullptr;
    QString orgId;
    QString jobId;
    // Both pointers lead to locals of importChecked(), which awaits each write and so keeps them
    // alive for as long as the writer uses them.
    const ImportCheck *check = nullptr;
    CheckedImportResult *outcome = nullptr;
    // Set by a failure that does not blame the rows. From then on writeChecked() returns at once,
    // which also ends halves still waiting in a split.
    std::optional<Failure> stopped;
};

// A fill answers with an object whose "contacts" is a number, a create with an array that has one
// entry per contact created. An answer of another shape leaves the counts as they are; it does not
// throw, because an exception here would be taken for a failed request and stop the import.
void countAnswer(CheckedWriter &writer, bool fill, const Json &answer)
{
    if (fill) {
        const auto contacts = answer.is_object() ? answer.find("contacts") : answer.end();
        if (contacts != answer.end() && contacts->is_number_integer())
            writer.outcome->filled += contacts->get<qint64>();
    } else if (answer.is_array()) {
        writer.outcome->created += static_cast<qint64>(answer.size());
    }
}

// Rows [from, from + count) of `indexes`: created, or filled when `fill`. A batch the database
// refuses is halved until the row at fault is alone; that row is collected with the reason.
QCoro::Task<> writeChecked(CheckedWriter &writer, bool fill, const QList<qsizetype> &indexes, qsizetype from,
                           qsizetype count)
{
    if (count == 0 || writer.stopped)
        co_return;
    const Json params = importJobWriteParameters(writer.orgId, writer.jobId,
                                                 fill ? fillRows(*writer.check, indexes, from, count)
                                                      : createRows(*writer.check, indexes, from, count));
    // C++ does not allow co_await inside a catch block, so the handler only notes that a split is
    // needed and the halves are written after it.
    bool split = false;
    try {
        QCoro::Task<Json> call
            = requestkeys::rpc(writer.client, fill ? fillProcedure : importJobProcedure, params);
        const Json answer = co_await std::move(call);
        countAnswer(writer, fill, answer);
    } catch (const std::exception &error) {
        // This test comes first because such a failure may leave it open whether the rows were
        // written; sending them again in halves could write them twice. A refused single row, in
        // contrast, is collected and the import goes on.
        if (!refusesRows(error))
            writer.stopped = Failure::fromException(error);
        else if (count == 1)
            writer.outcome->refused.append({writer.check->rows[indexes[from]].line, errorText(error)});
        else
            split = true;
    }
    if (split) {
        // With 5 rows from position 10, the halves are 10 to 11 and 12 to 14. A split needs at
        // least two rows, so both halves are non-empty and shorter, and the recursion ends: 1000
        // rows take about ten levels. Sending the rows again relies on a refused request having
        // written none of them. The first half is awaited before the second starts, which keeps
        // the writes in file order.
        const qsizetype half = count / 2;
        co_await writeChecked(writer, fill, indexes, from, half);
        co_await writeChecked(writer, fill, indexes, from + half, count - half);
    }
}
} // namespace

// The client and the organisation may be null: the methods that need them then answer with an
// empty result or as not permitted. The audit service is used without such a test and must be
// given.
CrmService::CrmService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit,
                       FileDialogs *dialogs)
    : m_client(client)
    , m_org(org)
    , m_audit(audit)
    , m_dialogs(dialogs)
{
}

// No organisation object and no active organisation look the same to callers, which treat both as
// nothing to work on.
std::optional<QString> CrmService::activeOrgId() const
{
    return m_org ? m_org->activeOrgId() : std::nullopt;
}

// Without a client or an organisation the list is empty, while a request that fails throws. An
// empty list therefore does not stand for a backend error.
QCoro::Task<QList<RowMap>> CrmService::listContacts()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    // The limit reaches beyond this list: segmentRows() and the fallback of segmentCounts() build
    // on it, so they see at most the 500 newest contacts.
    auto query = m_client->from(contactsTable);
    query.select()
        .eq(QStringLiteral("org_id"), *orgId)
        .order(QStringLiteral("created_at"), false, false)
        .limit(500);
    co_return rowList(co_await query.execute());
}

QCoro::Task<QList<RowMap>> CrmService::inbox()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    auto query = m_client->from(QStringLiteral("biz_inbox_items"));
    query.select().eq(QStringLiteral("org_id"), *orgId).limit(500);
    Json rows;
    try {
        rows = co_await query.execute();
    } catch (const std::exception &) {
        // Without the inbox only "Hot leads" is empty; the other segments still count.
        co_return QList<RowMap>{};
    }
    co_return rowList(rows);
}

QCoro::Task<QList<RowMap>> CrmService::pendingOutbox()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    // Oldest first and at most 200 a call. Rows for other destinations stay untouched. Since an
    // exported row is no longer pending, the next call moves on to those behind it, together with
    // rows whose update failed.
    auto query = m_client->from(outboxTable);
    query.select()
        .eq(QStringLiteral("org_id"), *orgId)
        .eq(QStringLiteral("status"), QStringLiteral("pending"))
        .in(QStringLiteral("destination"), {QStringLiteral("kestrin"), QStringLiteral("portal")})
        .order(QStringLiteral("created_at"), true, false)
        .limit(200);
    co_return rowList(co_await query.execute());
}

QCoro::Task<SegmentTally> CrmService::segmentCounts()
{
    const auto orgId = activeOrgId();
    // Counting two empty lists gives a tally of the usual form, so callers need no special case
    // for being signed out.
    if (!m_client || !orgId)
        co_return SegmentTally{crmsegments::countSegments({}, {}), 0, false};
    if (m_countsOnBackend) {
        try {
            const Json rows = co_await m_client->rpc(segmentCountsProcedure, orgParameter(*orgId));
            co_return tallyOf(rows);
        } catch (const std::exception &error) {
            // Only a missing procedure leads to the fallback. Another failure is passed on,
            // because counts from the limited lists would otherwise appear in place of an error.
            if (!isMissingProcedure(error))
                throw;
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] segment counts: ") + errorText(error)
                    + QStringLiteral(" (counting the newest contacts here)");
            // Remembered so that later calls go straight to the lists and do not repeat a request
            // known to fail.
            m_countsOnBackend = false;
        }
    }
    const QList<RowMap> contacts = co_await listContacts();
    const QList<RowMap> items = co_await inbox();
    // The size is that of the limited list: an organisation with 1200 contacts shows 500 here. The
    // false tells the caller that the figures may cover only part of it.
    co_return SegmentTally{crmsegments::countSegments(contacts, items), contacts.size(), false};
}

QCoro::Task<QList<RowMap>> CrmService::segmentRows(QString name)
{
    const QList<RowMap> contacts = co_await listContacts();
    QList<RowMap> items;
    // Only the hot leads depend on inbox items, so other segments save that request and pass an
    // empty list. The members come from the limited contact list and can be fewer than the number
    // segmentCounts() got from the backend.
    if (name == crmsegments::hotLeads)
        items = co_await inbox();
    co_return crmsegments::segmentMembers(name, contacts, items);
}

QCoro::Task<Result<int>> CrmService::drainOutbox()
{
    // Being signed out is a drain of zero rows here, not a failure as it is for the imports.
    if (!m_client || !activeOrgId())
        co_return Result<int>::done(0);
    QList<RowMap> pending;
    // Failing to read the list fails the whole drain, whereas a failure on a single row below is
    // logged and the loop goes on. A row whose update was refused stays pending and comes up again
    // in the next drain.
    try {
        pending = co_await pendingOutbox();
    } catch (...) {
        co_return Result<int>::failed(Failure::fromCurrentException());
    }
    int drained = 0;
    for (const RowMap &row : pending) {
        try {
            // Thrown inside the try so that a row without an id is passed over like one the
            // backend refused. exportedUpdate() relies on this test, as it reads the id without
            // looking.
            if (!hasValue(row, "id"))
                throw std::runtime_error("outbox row without id");
            // Marking a row exported again changes nothing: an update whose answer was lost is
            // sent again rather than counted as failed while the backend holds it.
            QCoro::Task<> marking = requestkeys::sendRepeatable(m_client, exportedUpdate(m_client, row));
            co_await std::move(marking);
            ++drained;
        } catch (const std::exception &error) {
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] drain: ") + errorText(error);
        }
    }
    co_await m_audit->log(QStringLiteral("Drained %1 CRM outbox rows").arg(drained));
    co_return Result<int>::done(drained);
}

QCoro::Task<Result<IngestResult>> CrmService::ingestJsonlFiles(QList<PickedFile> files,
                                                               ProgressCallback progress, CancelFlag cancel)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<IngestResult>::failed(FailureKind::NotPermitted,
                                               QStringLiteral("Sign in and select an org"));

    const Result<BinLines> read = co_await readBinFiles(files);
    if (read.isFailed())
        co_return Result<IngestResult>::failed(read.failure());
    // A reference into `read`, which lives until the coroutine ends. The lines are views into the
    // texts held there, so `read` must not be moved from or replaced while the loop runs.
    const BinLines &bin = read.value();
    const qint64 total = bin.lines.size();
    report(progress, 0, total);

    EventLoopBudget budget;
    KioskContactWriter writer(m_client, *orgId);
    // Kept across batches and files, so a line repeated in a later file of the same run is
    // recognised too.
    QSet<QString> seenKeys;
    IngestResult result;
    qsizetype next = 0;
    // Cancelling is looked at between batches only: a batch already begun is written and counted
    // in full, which keeps the counts true to what was sent.
    while (next < total && !cancel.isCancelled()) {
        // Without the batch procedure every line is its own request; report each.
        const qsizetype maxLines = writer.writesBatches() ? std::max<qsizetype>(1, m_batchLimits.lines) : 1;
        QList<BinLineReading> batch;
        // Holds just the lines that cause a write, while `batch` keeps all lines read so that the
        // others are counted as well.
        QList<KioskBinLine> rows;
        qsizetype characters = 0;
        while (next < total && batch.size() < maxLines) {
            const QStringView text = bin.lines[next];
            // The first line of a batch is taken whatever its length, or an oversized one would
            // block the run. With a limit of 100 characters, lines of 60, 30 and 20 give a batch
            // of two (90); the third would make 110, so it stays at `next` and opens the following
            // batch.
            if (!batch.isEmpty() && characters + text.size() > m_batchLimits.characters)
                break;
            characters += text.size();
            batch.append(readBinLine(text, *orgId, seenKeys));
            if (batch.last().kind == BinLineReading::Kind::Write)
                rows.append(batch.last().line);
            ++next;
            if (budget.due())
                co_await budget.pause();
        }

        const KioskContactWriter::Outcomes outcomes = co_await writer.write(rows, 0, rows.size());
        // Counted and reported in line order, as the lines were read.
        qsizetype written = 0;
        for (const BinLineReading &reading : std::as_const(batch)) {
            // Outcomes exist only for rows sent, so `written` moves on for those lines alone. For
            // a write, a repeat and a write, the first line takes outcome 0 and the third outcome
            // 1; indexing by line would shift the results.
            if (reading.kind == BinLineReading::Kind::Write) {
                const std::optional<QString> &failure = outcomes[written++];
                if (failure)
                    lineSkipped(result, *failure);
                else
                    ++result.imported;
            } else if (reading.kind == BinLineReading::Kind::Broken) {
                lineSkipped(result, reading.error);
            } else {
                ++result.skipped; // not an object, or a line already taken in this run
            }
        }
        report(progress, next, total);
        if (budget.due())
            co_await budget.pause();
    }
    // Judged by the lines left over, not by the flag: a cancel that arrives during the last batch
    // still ends as a complete run.
    result.cancelled = next < total;
    co_return Result<IngestResult>::done(
        co_await finishIngest(m_client, m_audit, *orgId, files, result, next, total));
}

// Passing no field list makes importCsv() map the columns by the names in the header row.
QCoro::Task<Result<>> CrmService::importCsvText(QString text, ProgressCallback progress, CancelFlag cancel,
                                                QString fileName)
{
    return importCsv(std::move(text), u',', std::nullopt, std::move(progress), std::move(cancel),
                     std::move(fileName));
}

// The columns are mapped by the list given, so the header's names do not matter; the first row is
// still taken as a header and not imported.
QCoro::Task<Result<>> CrmService::importMappedCsv(QString text, QChar delimiter, QList<ContactField> fields,
                                                  ProgressCallback progress, CancelFlag cancel,
                                                  QString fileName)
{
    return importCsv(std::move(text), delimiter, std::move(fields), std::move(progress), std::move(cancel),
                     std::move(fileName));
}

QCoro::Task<Result<>> CrmService::importCsv(QString text, QChar delimiter,
                                            std::optional<QList<ContactField>> fields,
                                            ProgressCallback progress, CancelFlag cancel, QString fileName)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    QCoro::Task<std::optional<QList<csv::Row>>> reading = readCsvRows(std::move(text), delimiter);
    const std::optional<QList<csv::Row>> rows = co_await std::move(reading);
    if (!rows)
        co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Empty CSV"));

    // Taking the first row needs no test, since readCsvRows() returns nothing for a text without a
    // header. A text with only a header has a total of 0, skips the loop and still ends as a
    // finished import.
    const QStringList header = contactfiles::headerNames(rows->first());
    const qint64 total = rows->size() - 1;
    // The job is opened first so that it can keep every id the import creates.
    QString jobId;
    try {
        QCoro::Task<QString> opening = beginImportJob(m_client, *orgId, fileName);
        jobId = co_await std::move(opening);
    } catch (const std::exception &error) {
        // With a missing procedure `jobId` stays empty, which makes the writer and the closing
        // step work without a job. Another failure ends the import while nothing is written yet,
        // hence the count of 0.
        if (!isMissingProcedure(error))
            co_return Result<>::failed(csvImportStopped(0, total, error));
        // An older backend: the record without ids, written at the end as before.
        qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] import job: ") + errorText(error);
    }
    report(progress, 0, total);
    EventLoopBudget budget;
    CsvContactWriter writer(m_client, *orgId, total, jobId);
    // Row 0 is the header, so the data starts at 1.
    qsizetype next = 1;
    while (next < rows->size() && !cancel.isCancelled() && !writer.stopped()) {
        QList<RowMap> batch;
        qsizetype characters = 0;
        while (next < rows->size() && batch.size() < std::max<qsizetype>(1, m_batchLimits.lines)) {
            const qsizetype size = csvRowSize((*rows)[next]);
            // As in the kiosk ingest, a batch takes its first row whatever its size, and a row
            // that would exceed the limit waits for the next one.
            if (!batch.isEmpty() && characters + size > m_batchLimits.characters)
                break;
            characters += size;
            batch.append(fields ? contactfiles::mappedContactRow(*fields, (*rows)[next], *orgId)
                                : contactfiles::csvContactRow(header, (*rows)[next], *orgId));
            ++next;
        }
        co_await writer.insert(batch, 0, batch.size());
        // Progress follows the rows inserted, not the rows read: when the writer stops inside a
        // batch, the rows after the failing one are not reported.
        report(progress, writer.written(), total);
        if (budget.due())
            co_await budget.pause();
    }
    // Tested before the normal end, because a stopped writer can also leave rows unread and would
    // otherwise be taken for a cancelled import.
    if (writer.stopped()) {
        co_await failCsvImportJob(m_client, *orgId, jobId, writer.written());
        co_return Result<>::failed(*writer.stopped());
    }
    // Rows left unread mean that the run was cancelled; a cancel after the last batch changes
    // nothing.
    co_return co_await finishCsvImport(m_client, m_audit, *orgId, jobId, writer.written(), total,
                                       next < rows->size());
}

QCoro::Task<Result<ImportCheck>> CrmService::checkImport(QString text, QChar delimiter,
                                                         QList<ContactField> fields)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<ImportCheck>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    QCoro::Task<std::optional<QList<csv::Row>>> reading = readCsvRows(std::move(text), delimiter);
    const std::optional<QList<csv::Row>> rows = co_await std::move(reading);
    if (!rows)
        co_return Result<ImportCheck>::failed(FailureKind::InvalidInput, QStringLiteral("Empty CSV"));
    // From here on the rows are only classified and matched; no contact is written before
    // importChecked() is called with the result.
    ImportCheck check = contactimport::check(*rows, fields);

    // Only rows still new can match a contact the organisation has.
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < check.rows.size(); ++i) {
        const ImportRow &row = check.rows[i];
        // Refused rows and repeats within the file are settled already, and a row with neither
        // email nor phone offers nothing to match by.
        if (row.kind == ImportRow::Kind::New && (!row.email.isEmpty() || !row.phone.isEmpty()))
            candidates.append(i);
    }
    EventLoopBudget budget;
    QHash<qsizetype, QString> matches;
    // For 2500 candidates this makes three requests, of 1000, 1000 and 500 rows. `mid` stops at
    // the end of the list, so the last batch needs no special case.
    for (qsizetype from = 0; from < candidates.size(); from += checkBatchRows) {
        const QList<qsizetype> batch = candidates.mid(from, checkBatchRows);
        Json answer;
        try {
            answer = co_await m_client->rpc(matchProcedure, matchParameters(*orgId, matchRows(check, batch)));
        } catch (const std::exception &error) {
            if (isMissingProcedure(error)) {
                // An older backend: nothing is known to match, as before duplicates were looked for.
                qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] match: ") + errorText(error);
                break;
            }
            co_return Result<ImportCheck>::failed(Failure::fromException(error));
        }
        for (const Json &match : answer) {
            // The index counts within the batch, not within the file: in the second batch,
            // row_index 3 means candidate 1003, and `batch` turns that into the row of the check.
            // An entry with a missing or out-of-range index, or without a contact id, is ignored.
            // If a row is matched twice, the later entry replaces the earlier one.
            const qsizetype index = match.value("row_index", -1);
            const auto contact = match.find("contact_id");
            if (index >= 0 && index < batch.size() && contact != match.end() && contact->is_string())
                matches.insert(batch[index], QString::fromStdString(contact->get<std::string>()));
        }
        if (budget.due())
            co_await budget.pause();
    }
    contactimport::markExisting(check, matches);
    co_return Result<ImportCheck>::done(std::move(check));
}

QCoro::Task<Result<CheckedImportResult>> CrmService::importChecked(ImportCheck check, DuplicateChoice choice,
                                                                   QString fileName,
                                                                   ProgressCallback progress,
                                                                   CancelFlag cancel)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<CheckedImportResult>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    // The plan works on this coroutine's own copy of the check, so merging repeats does not alter
    // the one the caller holds. It must come before the first write, as the batches read the
    // merged rows.
    const ImportWrites writes = planWrites(check, choice);
    CheckedImportResult outcome;
    outcome.skipped = writes.skipped;
    outcome.refused = writes.refused;
    // Unlike importCsv(), this has no way on without a job: a failure to open one, even because
    // the procedure is missing, ends the import before a row is sent.
    try {
        QCoro::Task<QString> opening = beginImportJob(m_client, *orgId, fileName);
        outcome.jobId = co_await std::move(opening);
    } catch (...) {
        co_return Result<CheckedImportResult>::failed(Failure::fromCurrentException());
    }

    CheckedWriter writer{m_client, *orgId, outcome.jobId, &check, &outcome, std::nullopt};
    // Only rows that will be sent count. Of 100 rows with 70 new, 20 to fill, 5 repeats and 5
    // refused, the total is 90.
    const qint64 total = writes.create.size() + writes.fill.size();
    const qsizetype batchRows = std::max<qsizetype>(1, m_batchLimits.lines);
    qint64 done = 0;
    report(progress, 0, total);
    // All creates go out before the first fill, so a run that is cancelled or stopped early may
    // have created contacts and filled none.
    for (const bool fill : {false, true}) {
        const QList<qsizetype> &indexes = fill ? writes.fill : writes.create;
        for (qsizetype from = 0; from < indexes.size() && !writer.stopped && !cancel.isCancelled();
             from += batchRows) {
            const qsizetype count = std::min(batchRows, indexes.size() - from);
            co_await writeChecked(writer, fill, indexes, from, count);
            // Counts the rows handled, including those the backend refused in the batch, so
            // progress reaches the total even when some rows failed.
            done += count;
            report(progress, done, total);
        }
    }
    // The list starts with the refusals found by the check, followed by those from the creates and
    // then the fills. Sorting by line brings them back into file order.
    std::sort(outcome.refused.begin(), outcome.refused.end(),
              [](const RefusedRow &a, const RefusedRow &b) { return a.line < b.line; });
    // A stop rules out a cancel, and a cancel that comes after the last batch leaves nothing
    // undone and does not count.
    outcome.cancelled = !writer.stopped && done < total;
    // A failure to close the job is held back rather than returned at once, so that the summary
    // and the log line are still produced for rows already written.
    std::optional<Failure> closing;
    try {
        QCoro::Task<> finishing = finishImportJob(
            m_client, *orgId, outcome.jobId, checkedStatus(writer.stopped.has_value(), outcome.cancelled),
            checkedCounts(outcome, fileName));
        co_await std::move(finishing);
    } catch (const std::exception &error) {
        closing = Failure::fromException(error);
    }
    outcome.message = importSummary(outcome);
    // The log line a plain import writes, counting the contacts this one created.
    co_await m_audit->log(csvImportLogLine(outcome.created));
    // The reason for the stop is reported ahead of a failure to close the job. A failed result
    // carries no outcome, so the summary goes into the message to tell how far the import got.
    if (writer.stopped)
        co_return Result<CheckedImportResult>::failed(
            writer.stopped->kind,
            QStringLiteral("CSV import stopped: %1 (%2)").arg(writer.stopped->message, outcome.message));
    if (closing)
        co_return Result<CheckedImportResult>::failed(
            closing->kind,
            QStringLiteral("CSV import wrote its rows but could not "
                           "record the import: %1")
                .arg(closing->message));
    co_return Result<CheckedImportResult>::done(std::move(outcome));
}

QCoro::Task<Result<std::optional<QString>>>
CrmService::saveErrorRows(ImportCheck check, QList<RefusedRow> refused, QString fileName)
{
    try {
        QCoro::Task<std::optional<QString>> saving
            = saveErrorFile(m_dialogs, fileName, contactimport::errorFileText(check, refused).toUtf8());
        const std::optional<QString> path = co_await std::move(saving);
        // No path means that no file was saved: nothing is logged, and the caller gets a
        // successful result with an empty value.
        if (path)
            co_await m_audit->log(savedErrorRowsLine(refused.size()));
        co_return Result<std::optional<QString>>::done(path);
    } catch (...) {
        co_return Result<std::optional<QString>>::failed(Failure::fromCurrentException());
    }
}

QCoro::Task<Result<QList<CrmJob>>> CrmService::recentJobs()
{
    const auto orgId = activeOrgId();
    // Being signed out gives an empty history, not an error.
    if (!m_client || !orgId)
        co_return Result<QList<CrmJob>>::done({});
    try {
        const Json rows = co_await m_client->rpc(recentJobsProcedure, orgParameter(*orgId));
        QList<CrmJob> jobs;
        for (const Json &row : rows)
            jobs.append(jobOf(row));
        co_return Result<QList<CrmJob>>::done(std::move(jobs));
    } catch (...) {
        co_return Result<QList<CrmJob>>::failed(Failure::fromCurrentException());
    }
}

QCoro::Task<Result<UndoOutcome>> CrmService::undoImport(QString jobId)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<UndoOutcome>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    UndoOutcome undone;
    try {
        const Json rows = co_await m_client->rpc(undoImportProcedure, jobParameters(*orgId, jobId));
        undone = undoOf(rows);
    } catch (...) {
        co_return Result<UndoOutcome>::failed(Failure::fromCurrentException());
    }
    // Reached only when the backend has confirmed the undo with its counts, so a failed attempt
    // leaves no line saying that it happened.
    co_await m_audit->log(undoLogLine(jobId, undone));
    co_return Result<UndoOutcome>::done(undone);
}

QCoro::Task<Result<QString>> CrmService::exportFile(QString title, QString extension, QByteArray bytes,
                                                    QString logLine)
{
    // Built once, so the name offered in the dialog is the one returned. The caller gets this
    // suggestion and not the path chosen, even if the user picked another name or cancelled.
    const QString suggestedName = exportfile::suggestedName(QStringLiteral("kestrin_export_"), extension);
    try {
        co_await exportfile::save(m_dialogs, title, suggestedName, extension, bytes);
        // Logged even when the dialog was cancelled: the log records the export asked for.
        co_await m_audit->log(logLine);
    } catch (...) {
        co_return Result<QString>::failed(Failure::fromCurrentException());
    }
    co_return Result<QString>::done(suggestedName);
}

// The complete text is built on the calling thread before exportFile() starts; exportExcel() moves
// that work to a worker thread.
QCoro::Task<Result<QString>> CrmService::exportCsv(QList<RowMap> rows)
{
    return exportFile(QStringLiteral("Export CSV"), QStringLiteral("csv"),
                      contactfiles::csvExportText(rows).toUtf8(),
                      QStringLiteral("Exported CSV (%1 rows)").arg(rows.size()));
}

QCoro::Task<Result<QString>> CrmService::exportVcard(QList<RowMap> rows)
{
    return exportFile(QStringLiteral("Export vCard"), QStringLiteral("vcf"),
                      contactfiles::vcardText(rows).toUtf8(),
                      QStringLiteral("Exported vCard (%1)").arg(rows.size()));
}

// The contents arrive as bytes already, so there is no conversion to UTF-8 as in the other text
// exports.
QCoro::Task<Result<QString>> CrmService::exportVcard3(QList<RowMap> rows)
{
    return exportFile(QStringLiteral("Export vCard 3.0"), QStringLiteral("vcf"),
                      contactfiles::vcard3Bytes(rows),
                      QStringLiteral("Exported vCard 3.0 (%1)").arg(rows.size()));
}

QCoro::Task<Result<QString>> CrmService::exportExcel(QList<RowMap> rows)
{
    const QString suggestedName
        = exportfile::suggestedName(QStringLiteral("kestrin_export_"), QStringLiteral("xlsx"));
    // Ten thousand contacts take a good part of a second to pack: not on the UI thread.
    std::function<QByteArray()> build = [rows] {
        return XlsxTable::fromRows(QStringLiteral("Contacts"), contactfiles::exportColumns(), rows).toBytes();
    };
    try {
        const std::optional<QString> path = co_await exportfile::saveBuiltOnWorkerThread(
            m_dialogs, QStringLiteral("Export Excel"), suggestedName, QStringLiteral("xlsx"), build);
        // Differs from exportFile(): a dismissed dialog leaves no log line here, though the result
        // is still a success with the suggested name.
        if (path)
            co_await m_audit->log(QStringLiteral("Exported Excel (%1 rows)").arg(rows.size()));
    } catch (...) {
        co_return Result<QString>::failed(Failure::fromCurrentException());
    }
    co_return Result<QString>::done(suggestedName);
}
