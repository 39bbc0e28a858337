/*
 * Reads and writes the CRM rows of the active organisation through a Supabase client, and turns
 * files into contacts and contacts into files. Without a client or an organisation the reads give
 * empty lists and the imports answer with a message. Both imports take the organisation id once at
 * the start, so a switch during an await does not split a run between two organisations. They
 * write row by row, then add a job row and an audit entry, and pause through `EventLoopBudget` to
 * keep the event loop running. The exports ask for a path and replace the target file in one step.
 */
#include "services/CrmService.h"

#include "formats/ContactFiles.h"
#include "formats/Csv.h"
#include "formats/KioskBinLine.h"
#include "formats/TextDecoding.h"
#include "formats/Timestamps.h"
#include "formats/XlsxTable.h"
#include "services/AuditService.h"
#include "services/OrgService.h"
#include "support/EventLoopBudget.h"
#include "support/StateError.h"
#include "support/WorkerThread.h"

#include <supabase/Client.h>

#include <QDebug>
#include <QSaveFile>
#include <QSet>
#include <QStringTokenizer>

namespace {

const QString contactsTable = QStringLiteral("biz_contacts");
const QString jobsTable = QStringLiteral("biz_crm_jobs");
const QString outboxTable = QStringLiteral("biz_crm_outbox");

// Anything but a JSON array, such as null or a single object, gives an empty list.
QList<RowMap> rowList(const Json &rows)
{
    QList<RowMap> list;
    if (!rows.is_array())
        return list;
    list.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows)
        list.append(row);
    return list;
}

// The callback is optional, and calling an empty std::function would throw.
void report(const ProgressCallback &progress, qint64 done, qint64 total)
{
    if (progress)
        progress(done, total);
}

// The milliseconds keep successive suggestions apart: "csv" at 1700000000000 gives
// "kestrin_export_1700000000000.csv".
QString exportFileName(const QString &extension)
{
    return QStringLiteral("kestrin_export_")
        + QString::number(timestamps::msSinceEpoch(timestamps::Clock::now())) + u'.' + extension;
}

} // namespace

BinFileDecodeError::BinFileDecodeError(const QString &fileName)
    : std::runtime_error(QStringLiteral("Ingest stopped: “%1” is not UTF-8 text. Nothing was written.")
                             .arg(fileName)
                             .toStdString())
    , m_fileName(fileName)
{
}

namespace {

QString csvImportErrorText(qint64 written, qint64 total, const QString &cause)
{
    // A row that fails is not counted, so equal numbers mean that all rows went in and only the
    // job row failed. With 3 of 10 the text says the import stopped; with 10 of 10 it says the
    // import could not be recorded. `cause` is filled in last, so a "%1" inside it is not taken
    // for a placeholder.
    if (written == total)
        return QStringLiteral("CSV import wrote %1 of %2 rows but could not record the import: %3")
            .arg(written)
            .arg(total)
            .arg(cause);
    return QStringLiteral("CSV import stopped after %1 of %2 rows: %3").arg(written).arg(total).arg(cause);
}

} // namespace

CsvImportError::CsvImportError(qint64 written, qint64 total, const QString &cause)
    : std::runtime_error(csvImportErrorText(written, total, cause).toStdString())
    , m_written(written)
    , m_total(total)
    , m_cause(cause)
{
}

// The service borrows all four pointers, and they must outlive it and its running coroutines.
// `client`, `org` and `dialogs` may be null; `audit` is used without a test and must be set.
CrmService::CrmService(supabase::Client *client, OrgService *org, AuditService *audit, FileDialogs *dialogs)
    : m_client(client)
    , m_org(org)
    , m_audit(audit)
    , m_dialogs(dialogs)
{
}

std::optional<QString> CrmService::activeOrgId() const
{
    return m_org ? m_org->activeOrgId() : std::nullopt;
}

// A backend error passes to the caller here, unlike in `inbox`, so the segment methods fail with
// it as well.
QCoro::Task<QList<RowMap>> CrmService::listContacts()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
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

// The limit also bounds `drainOutbox`: with 250 matching rows, one call handles at most 200 and
// the rest wait for the next.
QCoro::Task<QList<RowMap>> CrmService::pendingOutbox()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return QList<RowMap>{};
    auto query = m_client->from(outboxTable);
    query.select()
        .eq(QStringLiteral("org_id"), *orgId)
        .eq(QStringLiteral("status"), QStringLiteral("pending"))
        .in(QStringLiteral("destination"), {QStringLiteral("kestrin"), QStringLiteral("portal")})
        .order(QStringLiteral("created_at"), true, false)
        .limit(200);
    co_return rowList(co_await query.execute());
}

QCoro::Task<QList<SegmentCount>> CrmService::segmentCounts()
{
    const QList<RowMap> contacts = co_await listContacts();
    const QList<RowMap> items = co_await inbox();
    co_return crmsegments::countSegments(contacts, items);
}

QCoro::Task<QList<RowMap>> CrmService::segmentRows(QString name)
{
    const QList<RowMap> contacts = co_await listContacts();
    QList<RowMap> items;
    // Only this segment is given inbox items, so the others save the request.
    if (name == crmsegments::hotLeads)
        items = co_await inbox();
    co_return crmsegments::segmentMembers(name, contacts, items);
}

QCoro::Task<int> CrmService::drainOutbox()
{
    if (!m_client || !activeOrgId())
        co_return 0;
    const QList<RowMap> pending = co_await pendingOutbox();
    int drained = 0;
    // Each row has its own try block, so one failure does not stop the rest. With 5 pending rows
    // and one failing update the result is 4.
    for (const RowMap &row : pending) {
        try {
            // Without an id there is nothing to restrict the update to one row. The throw lands in
            // the catch below, and the row is passed over uncounted.
            if (!hasValue(row, "id"))
                throw std::runtime_error("outbox row without id");
            auto update = m_client->from(outboxTable);
            update
                .update(Json{{"status", "exported"}, {"exported_at", timestamps::utcIsoNow().toStdString()}})
                .eq(QStringLiteral("id"), textForm(row.at("id")));
            co_await update.execute();
            ++drained;
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[Crm] drain: ") + errorText(error);
        }
    }
    co_await m_audit->log(QStringLiteral("Drained %1 CRM outbox rows").arg(drained));
    co_return drained;
}

// Works in stages: decode all files, split them into lines, write the contacts, record the job,
// log. From the second stage on, a bad line costs only itself.
QCoro::Task<IngestResult> CrmService::ingestJsonlFiles(QList<PickedFile> files, ProgressCallback progress)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return IngestResult{0, QStringLiteral("Sign in and select an org"), 0};

    // Every file is decoded before the first write, so a file that is not text stops the run
    // with nothing half done.
    QStringList texts;
    texts.reserve(files.size());
    for (const PickedFile &file : std::as_const(files)) {
        std::optional<QString> text = co_await decodeUtf8(file.bytes);
        if (!text)
            throw BinFileDecodeError(file.baseName);
        texts.append(std::move(*text));
    }

    EventLoopBudget budget;
    QList<QStringView> lines; // views into `texts`, which stay unchanged from here on
    for (const QString &text : std::as_const(texts)) {
        // Trimming also removes the carriage return of Windows line ends, and blank lines are
        // dropped before counting: "a\r\n\r\nb" gives two lines, so `total` is 2.
        for (QStringView piece : QStringView(text).tokenize(u'\n')) {
            piece = piece.trimmed();
            if (!piece.isEmpty())
                lines.append(piece);
            if (budget.due())
                co_await budget.pause();
        }
    }

    const qint64 total = lines.size();
    report(progress, 0, total);
    QSet<QString> seenKeys;
    IngestResult result;
    qint64 done = 0;
    for (const QStringView line : std::as_const(lines)) {
        try {
            const QByteArray utf8 = line.toUtf8();
            // Malformed JSON throws here and is counted as skipped by the catch below.
            const Json value = Json::parse(utf8.cbegin(), utf8.cend());
            KioskBinLine parsed;
            // Stays false for a value that is not an object, which sends the line to the skip
            // branch.
            bool fresh = false;
            if (value.is_object()) {
                parsed = KioskBinLine::read(value, *orgId);
                // The first line with a key wins within a run: of three lines with keys A, B, A
                // the third is skipped. The set covers all files of the call, not each one
                // separately.
                fresh = !seenKeys.contains(parsed.key);
                seenKeys.insert(parsed.key);
            }
            if (fresh) {
                std::optional<Json> existing;
                // Only a line with an origin key can match a stored contact. Ingesting it again
                // then updates that contact instead of adding a second one; a line without the key
                // is always inserted.
                if (parsed.originKey) {
                    auto lookup = m_client->from(contactsTable);
                    lookup.select(QStringLiteral("id"))
                        .eq(QStringLiteral("org_id"), *orgId)
                        .eq(QStringLiteral("origin_key"), *parsed.originKey);
                    existing = co_await lookup.maybeSingle();
                }
                auto write = m_client->from(contactsTable);
                if (existing && hasValue(*existing, "id"))
                    write.update(parsed.contact).eq(QStringLiteral("id"), textForm(existing->at("id")));
                else
                    write.insert(parsed.contact);
                co_await write.execute();
                // Counted only once the write has returned. Each line ends up in exactly one of
                // the two counters, so their sum is `total`: 5 lines with one malformed and one
                // repeated give 3 imported and 2 skipped.
                ++result.imported;
            } else {
                // Not an object, or a line already taken in this run.
                ++result.skipped;
            }
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[Crm] line skip: ") + errorText(error);
            ++result.skipped;
        }
        // Skipped lines count as done too, so the last report reaches `total`.
        report(progress, ++done, total);
        if (budget.due())
            co_await budget.pause();
    }

    Json fileNames = Json::array();
    for (const PickedFile &file : std::as_const(files))
        fileNames.push_back(file.baseName.toStdString());
    Json job{{"org_id", orgId->toStdString()},
             {"job_kind", "import"},
             {"status", "done"},
             {"payload_json", Json{{"files", fileNames}}},
             {"result_json", Json{{"imported", result.imported}, {"skipped", result.skipped}}},
             {"finished_at", timestamps::utcIsoNow().toStdString()}};
    // The contacts are already stored at this point, so a failing job row is only printed and the
    // ingest still reports its result.
    try {
        auto insert = m_client->from(jobsTable);
        insert.insert(std::move(job));
        co_await insert.execute();
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[Crm] job log: ") + errorText(error);
    }

    result.message
        = QStringLiteral("Ingested %1 row(s), skipped %2").arg(result.imported).arg(result.skipped);
    co_await m_audit->log(result.message);
    co_return result;
}

QCoro::Task<ActionResult> CrmService::importCsvText(QString text, ProgressCallback progress)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return ActionResult::failed(QStringLiteral("No org"));

    EventLoopBudget budget;
    csv::Reader reader(std::move(text));
    // Parsing in portions lets the loop pause in between, so a large text does not hold up the
    // event loop. `readSome` returns true once the text is used up, and only then are the rows
    // taken.
    while (!reader.readSome(64 * 1024)) {
        if (budget.due())
            co_await budget.pause();
    }
    const QList<QStringList> rows = reader.takeRows();
    // A text with only a header row passes this test: `total` is 0, the loop does not run, and an
    // import of 0 contacts is recorded.
    if (rows.isEmpty())
        co_return ActionResult::failed(QStringLiteral("Empty CSV"));

    const QStringList header = contactfiles::headerNames(rows.first());
    // The first row holds the column names. Four rows mean a total of 3, written from index 1 to
    // 3.
    const qint64 total = rows.size() - 1;
    report(progress, 0, total);
    qint64 written = 0;
    for (qsizetype index = 1; index < rows.size(); ++index) {
        // Rows are inserted without looking for an existing contact. The first failure ends the
        // import, whether it comes from building the row or from the backend: if the row at index
        // 3 fails, the error carries 2 written rows.
        try {
            auto insert = m_client->from(contactsTable);
            insert.insert(contactfiles::csvContactRow(header, rows[index], *orgId));
            co_await insert.execute();
        } catch (const std::exception &error) {
            throw CsvImportError(written, total, errorText(error));
        }
        report(progress, ++written, total);
        if (budget.due())
            co_await budget.pause();
    }

    // Unlike in the ingest, a failing job row is an error for the caller. `written` equals `total`
    // here, which selects the text saying that the rows are in.
    try {
        auto insert = m_client->from(jobsTable);
        insert.insert(Json{{"org_id", orgId->toStdString()},
                           {"job_kind", "import"},
                           {"status", "done"},
                           {"result_json", Json{{"imported", total}}},
                           {"finished_at", timestamps::utcIsoNow().toStdString()}});
        co_await insert.execute();
    } catch (const std::exception &error) {
        throw CsvImportError(written, total, errorText(error));
    }
    co_await m_audit->log(QStringLiteral("CSV import %1 contacts").arg(total));
    co_return ActionResult::done();
}

// Returns the suggested name in every case but a write failure, also after a cancel or when the
// user picked another name, so the result does not tell whether a file exists.
QCoro::Task<QString> CrmService::saveExport(QString title, QString extension, QByteArray bytes)
{
    const QString suggestedName = exportFileName(extension);
    std::optional<QString> path;
    if (m_dialogs)
        path = co_await m_dialogs->saveFile(title, suggestedName, extension);
    if (path) {
        // QSaveFile writes to a temporary file and replaces the target only in `commit`. A failed
        // open or a short write therefore leaves an existing file untouched.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(
                QStringLiteral("Could not write %1: %2").arg(*path, file.errorString()).toStdString());
    }
    co_return suggestedName;
}

QCoro::Task<QString> CrmService::exportCsv(QList<RowMap> rows)
{
    // The text is built before the dialog opens. A write failure throws out of this await, so no
    // audit entry follows it.
    const QString name = co_await saveExport(QStringLiteral("Export CSV"), QStringLiteral("csv"),
                                             contactfiles::csvExportText(rows).toUtf8());
    co_await m_audit->log(QStringLiteral("Exported CSV (%1 rows)").arg(rows.size()));
    co_return name;
}

QCoro::Task<QString> CrmService::exportVcard(QList<RowMap> rows)
{
    const QString name = co_await saveExport(QStringLiteral("Export vCard"), QStringLiteral("vcf"),
                                             contactfiles::vcardText(rows).toUtf8());
    co_await m_audit->log(QStringLiteral("Exported vCard (%1)").arg(rows.size()));
    co_return name;
}

QCoro::Task<QString> CrmService::exportExcel(QList<RowMap> rows)
{
    const QString suggestedName = exportFileName(QStringLiteral("xlsx"));
    std::optional<QString> path;
    // The dialog comes before the packing, so a cancel costs no work. Without a dialog object the
    // path stays empty and the method ends the same way.
    if (m_dialogs)
        path = co_await m_dialogs->saveFile(QStringLiteral("Export Excel"), suggestedName,
                                            QStringLiteral("xlsx"));
    if (!path)
        co_return suggestedName;
    // Ten thousand contacts take a good part of a second to pack: not on the UI thread.
    auto build = [rows] {
        // The lambda holds its own copy of `rows`; QList shares its data until a write, so the
        // copy is cheap and the worker does not depend on this coroutine's parameter.
        return XlsxTable::fromRows(QStringLiteral("Contacts"), contactfiles::exportColumns(), rows).toBytes();
    };
    const QByteArray bytes = co_await onWorkerThread(std::move(build));
    // The target is opened only after the workbook is complete, so an error while packing does not
    // touch it.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Could not write %1: %2").arg(*path, file.errorString()).toStdString());
    co_await m_audit->log(QStringLiteral("Exported Excel (%1 rows)").arg(rows.size()));
    co_return suggestedName;
}
