#include "core/services/CrmService.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/Csv.h"
#include "core/formats/KioskBinLine.h"
#include "core/formats/TextDecoding.h"
#include "core/formats/Timestamps.h"
#include "core/formats/XlsxTable.h"
#include "core/platform/ExportFile.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/support/EventLoopBudget.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QDebug>
#include <QSet>
#include <QStringTokenizer>

namespace {

const QString contactsTable = QStringLiteral("biz_contacts");
const QString jobsTable = QStringLiteral("biz_crm_jobs");
const QString outboxTable = QStringLiteral("biz_crm_outbox");

void report(const ProgressCallback &progress, qint64 done, qint64 total)
{
    if (progress)
        progress(done, total);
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

CrmService::CrmService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit,
                       FileDialogs *dialogs)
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
    for (const RowMap &row : pending) {
        try {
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

namespace {

// The picked bin files decoded, and their non-blank lines trimmed. The lines are views into
// `texts`, which stay unchanged as long as the lines are used.
struct BinLines
{
    QStringList texts;
    QList<QStringView> lines;
};

// Every file is decoded before the first write, so a file that is not text stops the run with
// nothing half done.
QCoro::Task<BinLines> readBinFiles(QList<PickedFile> files)
{
    BinLines bin;
    bin.texts.reserve(files.size());
    for (const PickedFile &file : std::as_const(files)) {
        std::optional<QString> text = co_await decodeUtf8(file.bytes);
        if (!text)
            throw BinFileDecodeError(file.baseName);
        bin.texts.append(std::move(*text));
    }
    EventLoopBudget budget;
    for (const QString &text : std::as_const(bin.texts)) {
        for (QStringView piece : QStringView(text).tokenize(u'\n')) {
            piece = piece.trimmed();
            if (!piece.isEmpty())
                bin.lines.append(piece);
            if (budget.due())
                co_await budget.pause();
        }
    }
    co_return bin;
}

// One non-blank bin line as far as it can be read without the backend.
struct BinLineReading
{
    enum class Kind { Write, Repeat, NotAnObject, Broken };
    Kind kind = Kind::Broken;
    KioskBinLine line; // Write: the contact write it causes
    QString error; // Broken: why it could not be read
};

BinLineReading readBinLine(QStringView text, const QString &orgId, QSet<QString> &seenKeys)
{
    BinLineReading reading;
    try {
        const Json value = KioskBinLine::parse(text);
        if (!value.is_object()) {
            reading.kind = BinLineReading::Kind::NotAnObject;
            return reading;
        }
        reading.line = KioskBinLine::read(value, orgId);
        if (seenKeys.contains(reading.line.key)) {
            reading.kind = BinLineReading::Kind::Repeat;
            return reading;
        }
        seenKeys.insert(reading.line.key);
        reading.kind = BinLineReading::Kind::Write;
    } catch (const std::exception &error) {
        reading.kind = BinLineReading::Kind::Broken;
        reading.error = errorText(error);
    }
    return reading;
}

// A request that failed without a clear answer from the database (no connection, or a gateway
// that gave up waiting) may still have been carried out.
bool mayHaveBeenWritten(const std::exception &error)
{
    const auto *backend = dynamic_cast<const supabase::Error *>(&error);
    if (!backend)
        return true;
    const int status = backend->status();
    return status == 0 || status == 502 || status == 503 || status == 504;
}

void lineSkipped(IngestResult &result, const QString &error)
{
    qDebug().noquote() << QStringLiteral("[Crm] line skip: ") + error;
    ++result.skipped;
}

// One line's write on its own: look its visitor's contact up, then update it or insert a new
// one. Throws what the backend refuses.
QCoro::Task<> writeKioskContact(supabase::Client *client, QString orgId, KioskBinLine line)
{
    std::optional<Json> existing;
    if (line.originKey) {
        auto lookup = client->from(contactsTable);
        lookup.select(QStringLiteral("id"))
            .eq(QStringLiteral("org_id"), orgId)
            .eq(QStringLiteral("origin_key"), *line.originKey);
        existing = co_await lookup.maybeSingle();
    }
    auto write = client->from(contactsTable);
    if (existing && hasValue(*existing, "id"))
        write.update(line.contact).eq(QStringLiteral("id"), textForm(existing->at("id")));
    else
        write.insert(line.contact);
    co_await write.execute();
}

// Writes the contacts of kiosk lines a batch per request through the procedure
// biz_write_kiosk_contacts, which applies the rows in order exactly as single-line writes
// would, in one transaction. A batch the backend refuses is split in halves until the line at
// fault is written on its own, as the line-by-line ingest writes it, so that it alone is
// skipped, with its own diagnostic. A batch that failed without a clear answer is not split:
// its lines go one by one, as they would have without batches. A backend without the
// procedure gets single-line writes for the rest of the run.
class KioskContactWriter
{
public:
    // One entry per row: nothing when it was written, otherwise why it was skipped.
    using Outcomes = QList<std::optional<QString>>;

    KioskContactWriter(supabase::Client *client, QString orgId)
        : m_client(client)
        , m_orgId(std::move(orgId))
    {
    }

    bool writesBatches() const { return m_batches; }

    // The caller awaits each call before it touches `rows` again.
    QCoro::Task<Outcomes> write(const QList<KioskBinLine> &rows, qsizetype from, qsizetype count)
    {
        if (count == 0)
            co_return Outcomes{};
        if (!m_batches)
            co_return co_await writeAlone(rows, from, count);

        Json contacts = Json::array();
        for (qsizetype index = from; index < from + count; ++index)
            contacts.push_back(rows[index].contact);
        Json params{{"p_org", m_orgId.toStdString()}, {"p_rows", std::move(contacts)}};
        enum class Then { Done, Alone, Split } then = Then::Done;
        Outcomes outcomes(count);
        try {
            const Json ambiguous
                = co_await m_client->rpc(QStringLiteral("biz_write_kiosk_contacts"), std::move(params));
            for (const Json &row : ambiguous) {
                const qsizetype index = row.at("row_index").get<qsizetype>();
                if (index >= 0 && index < count)
                    outcomes[index]
                        = errorText(supabase::Error::multipleRows(row.at("matches").get<qsizetype>()));
            }
        } catch (const supabase::Error &error) {
            if (error.code() == QLatin1String("PGRST202") || error.code() == QLatin1String("42883")) {
                qDebug().noquote() << QStringLiteral("[Crm] batch write: ") + error.text()
                        + QStringLiteral(" (writing one line at a time)");
                m_batches = false;
            }
            // A refused caller is not about one line: splitting would not find a culprit.
            const bool refused = error.code() == QLatin1String("42501");
            then = count == 1 || !m_batches || refused || mayHaveBeenWritten(error) ? Then::Alone
                                                                                    : Then::Split;
        } catch (const std::exception &) {
            then = Then::Alone; // an answer that could not be read
        }
        if (then == Then::Alone)
            co_return co_await writeAlone(rows, from, count);
        if (then == Then::Split) {
            const qsizetype half = count / 2;
            outcomes = co_await write(rows, from, half);
            outcomes += co_await write(rows, from + half, count - half);
        }
        co_return outcomes;
    }

private:
    QCoro::Task<Outcomes> writeAlone(const QList<KioskBinLine> &rows, qsizetype from, qsizetype count)
    {
        Outcomes outcomes(count);
        for (qsizetype index = 0; index < count; ++index) {
            try {
                co_await writeKioskContact(m_client, m_orgId, rows[from + index]);
            } catch (const std::exception &error) {
                outcomes[index] = errorText(error);
            }
        }
        co_return outcomes;
    }

    supabase::Client *m_client;
    QString m_orgId;
    bool m_batches = true;
};

// The contact rows of one CSV batch with the same members each (absent values as null), as a
// multi-row insert needs them.
Json uniformCsvRows(const QList<RowMap> &rows, qsizetype from, qsizetype count)
{
    Json batch = Json::array();
    for (qsizetype index = from; index < from + count; ++index) {
        Json row = Json::object();
        for (const char *column : {"org_id", "source", "display_name", "phone", "email"}) {
            const auto value = rows[index].find(column);
            row[column] = value != rows[index].end() ? *value : Json(nullptr);
        }
        batch.push_back(std::move(row));
    }
    return batch;
}

// Inserts the contact rows of a CSV import a batch per request. A batch the backend refuses is
// split in halves until the failing row is found; the rows before it stay written and none
// after it is tried, as in a row-by-row import. A batch that failed without a clear answer is
// not split (it may have been written): the import stops there.
class CsvContactWriter
{
public:
    CsvContactWriter(supabase::Client *client, qint64 total)
        : m_client(client)
        , m_total(total)
    {
    }

    qint64 written() const { return m_written; }

    // Throws CsvImportError at the first row that cannot be inserted. The caller awaits each
    // call before it touches `rows` again.
    QCoro::Task<> insert(const QList<RowMap> &rows, qsizetype from, qsizetype count)
    {
        if (count == 0)
            co_return;
        bool split = false;
        try {
            auto insert = m_client->from(contactsTable);
            if (count == 1)
                insert.insert(rows[from]);
            else
                insert.insert(uniformCsvRows(rows, from, count));
            co_await insert.execute();
            m_written += count;
        } catch (const std::exception &error) {
            if (count == 1 || mayHaveBeenWritten(error))
                throw CsvImportError(m_written, m_total, errorText(error));
            split = true;
        }
        if (split) {
            const qsizetype half = count / 2;
            co_await insert(rows, from, half);
            co_await insert(rows, from + half, count - half);
        }
    }

private:
    supabase::Client *m_client;
    qint64 m_total;
    qint64 m_written = 0;
};

qsizetype csvRowSize(const csv::Row &fields)
{
    qsizetype size = 0;
    for (const csv::Field &field : fields)
        size += field.text.size() + 1;
    return size;
}

} // namespace

QCoro::Task<IngestResult> CrmService::ingestJsonlFiles(QList<PickedFile> files, ProgressCallback progress,
                                                       CancelFlag cancel)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return IngestResult{0, QStringLiteral("Sign in and select an org"), 0};

    const BinLines bin = co_await readBinFiles(files);
    const qint64 total = bin.lines.size();
    report(progress, 0, total);

    EventLoopBudget budget;
    KioskContactWriter writer(m_client, *orgId);
    QSet<QString> seenKeys;
    IngestResult result;
    qsizetype next = 0;
    while (next < total && !cancel.isCancelled()) {
        // Without the batch procedure every line is its own request; report each.
        const qsizetype maxLines = writer.writesBatches() ? std::max<qsizetype>(1, m_batchLimits.lines) : 1;
        QList<BinLineReading> batch;
        QList<KioskBinLine> rows;
        qsizetype characters = 0;
        while (next < total && batch.size() < maxLines) {
            const QStringView text = bin.lines[next];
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
    result.cancelled = next < total;
    co_return co_await finishIngest(*orgId, files, result, next, total);
}

QCoro::Task<IngestResult> CrmService::ingestJsonlFilesLineByLine(QList<PickedFile> files,
                                                                 ProgressCallback progress)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return IngestResult{0, QStringLiteral("Sign in and select an org"), 0};

    const BinLines bin = co_await readBinFiles(files);
    const qint64 total = bin.lines.size();
    report(progress, 0, total);
    EventLoopBudget budget;
    QSet<QString> seenKeys;
    IngestResult result;
    qint64 done = 0;
    for (const QStringView text : bin.lines) {
        const BinLineReading reading = readBinLine(text, *orgId, seenKeys);
        if (reading.kind == BinLineReading::Kind::Write) {
            std::optional<QString> failure;
            try {
                co_await writeKioskContact(m_client, *orgId, reading.line);
            } catch (const std::exception &error) {
                failure = errorText(error);
            }
            if (failure)
                lineSkipped(result, *failure);
            else
                ++result.imported;
        } else if (reading.kind == BinLineReading::Kind::Broken) {
            lineSkipped(result, reading.error);
        } else {
            ++result.skipped; // not an object, or a line already taken in this run
        }
        report(progress, ++done, total);
        if (budget.due())
            co_await budget.pause();
    }
    co_return co_await finishIngest(*orgId, files, result, done, total);
}

QCoro::Task<IngestResult> CrmService::finishIngest(QString orgId, QList<PickedFile> files,
                                                   IngestResult result, qint64 linesDone, qint64 lines)
{
    Json fileNames = Json::array();
    for (const PickedFile &file : std::as_const(files))
        fileNames.push_back(file.baseName.toStdString());
    Json job{{"org_id", orgId.toStdString()},
             {"job_kind", "import"},
             {"status", result.cancelled ? "cancelled" : "done"},
             {"payload_json", Json{{"files", fileNames}}},
             {"result_json", Json{{"imported", result.imported}, {"skipped", result.skipped}}},
             {"finished_at", timestamps::utcIsoNow().toStdString()}};
    try {
        auto insert = m_client->from(jobsTable);
        insert.insert(std::move(job));
        co_await insert.execute();
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[Crm] job log: ") + errorText(error);
    }

    if (result.cancelled)
        result.message
            = QStringLiteral("Ingest cancelled after %1 of %2 lines: ingested %3 row(s), skipped %4")
                  .arg(linesDone)
                  .arg(lines)
                  .arg(result.imported)
                  .arg(result.skipped);
    else
        result.message
            = QStringLiteral("Ingested %1 row(s), skipped %2").arg(result.imported).arg(result.skipped);
    co_await m_audit->log(result.message);
    co_return result;
}

namespace {

QCoro::Task<std::optional<QList<csv::Row>>> readCsvRows(QString text)
{
    EventLoopBudget budget;
    csv::Reader reader(std::move(text));
    while (!reader.readSome(qsizetype{64} * 1024)) {
        if (budget.due())
            co_await budget.pause();
    }
    QList<csv::Row> rows = reader.takeRows();
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows;
}

} // namespace

QCoro::Task<ActionResult> CrmService::importCsvText(QString text, ProgressCallback progress,
                                                    CancelFlag cancel)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return ActionResult::failed(QStringLiteral("No org"));
    const std::optional<QList<csv::Row>> rows = co_await readCsvRows(std::move(text));
    if (!rows)
        co_return ActionResult::failed(QStringLiteral("Empty CSV"));

    const QStringList header = contactfiles::headerNames(rows->first());
    const qint64 total = rows->size() - 1;
    report(progress, 0, total);
    EventLoopBudget budget;
    CsvContactWriter writer(m_client, total);
    qsizetype next = 1;
    while (next < rows->size() && !cancel.isCancelled()) {
        QList<RowMap> batch;
        qsizetype characters = 0;
        while (next < rows->size() && batch.size() < std::max<qsizetype>(1, m_batchLimits.lines)) {
            const qsizetype size = csvRowSize((*rows)[next]);
            if (!batch.isEmpty() && characters + size > m_batchLimits.characters)
                break;
            characters += size;
            batch.append(contactfiles::csvContactRow(header, (*rows)[next], *orgId));
            ++next;
        }
        co_await writer.insert(batch, 0, batch.size());
        report(progress, writer.written(), total);
        if (budget.due())
            co_await budget.pause();
    }
    co_return co_await finishCsvImport(*orgId, writer.written(), total, next < rows->size());
}

QCoro::Task<ActionResult> CrmService::importCsvTextRowByRow(QString text, ProgressCallback progress)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return ActionResult::failed(QStringLiteral("No org"));
    const std::optional<QList<csv::Row>> rows = co_await readCsvRows(std::move(text));
    if (!rows)
        co_return ActionResult::failed(QStringLiteral("Empty CSV"));

    const QStringList header = contactfiles::headerNames(rows->first());
    const qint64 total = rows->size() - 1;
    report(progress, 0, total);
    EventLoopBudget budget;
    qint64 written = 0;
    for (qsizetype index = 1; index < rows->size(); ++index) {
        try {
            auto insert = m_client->from(contactsTable);
            insert.insert(contactfiles::csvContactRow(header, (*rows)[index], *orgId));
            co_await insert.execute();
        } catch (const std::exception &error) {
            throw CsvImportError(written, total, errorText(error));
        }
        report(progress, ++written, total);
        if (budget.due())
            co_await budget.pause();
    }
    co_return co_await finishCsvImport(*orgId, written, total, false);
}

QCoro::Task<ActionResult> CrmService::finishCsvImport(QString orgId, qint64 written, qint64 total,
                                                      bool cancelled)
{
    try {
        auto insert = m_client->from(jobsTable);
        insert.insert(Json{{"org_id", orgId.toStdString()},
                           {"job_kind", "import"},
                           {"status", cancelled ? "cancelled" : "done"},
                           {"result_json", Json{{"imported", written}}},
                           {"finished_at", timestamps::utcIsoNow().toStdString()}});
        co_await insert.execute();
    } catch (const std::exception &error) {
        throw CsvImportError(written, total, errorText(error));
    }
    if (cancelled) {
        const QString message
            = QStringLiteral("CSV import cancelled after %1 of %2 rows").arg(written).arg(total);
        co_await m_audit->log(message);
        co_return ActionResult::failed(message);
    }
    co_await m_audit->log(QStringLiteral("CSV import %1 contacts").arg(total));
    co_return ActionResult::done();
}

QCoro::Task<QString> CrmService::saveExport(QString title, QString extension, QByteArray bytes)
{
    const QString suggestedName = exportfile::suggestedName(QStringLiteral("kestrin_export_"), extension);
    co_await exportfile::save(m_dialogs, title, suggestedName, extension, bytes);
    co_return suggestedName;
}

QCoro::Task<QString> CrmService::exportCsv(QList<RowMap> rows)
{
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
    const QString suggestedName
        = exportfile::suggestedName(QStringLiteral("kestrin_export_"), QStringLiteral("xlsx"));
    // Ten thousand contacts take a good part of a second to pack: not on the UI thread.
    std::function<QByteArray()> build = [rows] {
        return XlsxTable::fromRows(QStringLiteral("Contacts"), contactfiles::exportColumns(), rows).toBytes();
    };
    const std::optional<QString> path = co_await exportfile::saveBuiltOnWorkerThread(
        m_dialogs, QStringLiteral("Export Excel"), suggestedName, QStringLiteral("xlsx"), build);
    if (!path)
        co_return suggestedName;
    co_await m_audit->log(QStringLiteral("Exported Excel (%1 rows)").arg(rows.size()));
    co_return suggestedName;
}
