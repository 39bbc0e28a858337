/*
 * Turns kiosk files and CSV rows into contacts at the backend, in batches where it can. Kiosk text
 * goes through readBinFiles and readBinLine to KioskContactWriter, which reports an outcome per
 * line and carries on past bad ones; finishIngest records the totals. CSV rows go from readCsvRows
 * to CsvContactWriter, which stops at the first row it cannot write. A CSV import may keep a job:
 * its id comes from beginImportJob, goes with each batch and is closed by finishCsvImport or
 * failCsvImportJob, and an empty id means no job.
 */
#include "core/services/CrmContactWrites.h"

#include "core/formats/TextDecoding.h"
#include "core/formats/Timestamps.h"
#include "core/services/AuditService.h"
#include "core/services/RequestKeys.h"
#include "core/support/EventLoopBudget.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QStringTokenizer>
#include <QUuid>

#include <exception>

namespace crmwrites {

namespace {

const QString jobsTable = QStringLiteral("biz_crm_jobs");

QString notUtf8BinFile(const QString &fileName)
{
    return QStringLiteral("Ingest stopped: “%1” is not UTF-8 text. Nothing was written.").arg(fileName);
}

const QString kioskBatchProcedure = QStringLiteral("biz_write_kiosk_contacts");
const QString csvBatchProcedure = QStringLiteral("biz_insert_contacts");

// The parameters of a batch procedure; with a key of its own when `keyed`, which a retry of the
// same batch sends again.
Json batchParameters(const QString &orgId, Json rows, bool keyed)
{
    // The key is made once per call, so the two halves of a split batch, which are built by new
    // calls, each get their own.
    Json params{{"p_org", orgId.toStdString()}, {"p_rows", std::move(rows)}};
    if (keyed)
        params["p_batch_key"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return params;
}

// One kiosk batch's call: a keyed one is sent again with its key while its answer may have been
// lost.
QCoro::Task<Json> kioskBatchCall(supabase::Client *client, const Json &params)
{
    // The key in `params` is the only switch, so write() moves to the unkeyed call by erasing it.
    // The caller keeps `params` alive until the returned task has been awaited.
    if (params.contains("p_batch_key"))
        return requestkeys::rpc(client, kioskBatchProcedure, params);
    return client->rpc(kioskBatchProcedure, params);
}

// The contact rows of one CSV batch with the same members each (absent values as null), as a
// multi-row insert needs them.
Json uniformCsvRows(const QList<RowMap> &rows, qsizetype from, qsizetype count)
{
    // `from + count` must not exceed the list's size. A row holding only a name and a phone is
    // sent with org_id, source and email as null; members outside these five columns are left out.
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

Json beginJobParameters(const QString &orgId, const QString &fileName)
{
    return Json{{"p_org", orgId.toStdString()}, {"p_file", fileName.toStdString()}};
}

Json finishJobParameters(const QString &orgId, const QString &jobId, const QString &status, Json result)
{
    return Json{{"p_org", orgId.toStdString()},
                {"p_job", jobId.toStdString()},
                {"p_status", status.toStdString()},
                {"p_result", std::move(result)}};
}

// The counts of a plain import's job record, as they were before the record kept its ids.
Json csvImportCounts(qint64 written)
{
    return Json{{"imported", written}};
}

// Built outside the coroutines: GCC 12 fails on string literals in some of them.
QString finishedStatus(bool cancelled)
{
    return cancelled ? QStringLiteral("cancelled") : QStringLiteral("done");
}

QString failedStatus()
{
    return QStringLiteral("failed");
}

const QString beginImportProcedure = QStringLiteral("biz_crm_begin_import");
const QString finishImportProcedure = QStringLiteral("biz_crm_finish_import");

} // namespace

QCoro::Task<QString> beginImportJob(supabase::Client *client, QString orgId, QString fileName)
{
    // Named, not temporaries of the co_await: GCC 12 destroys some of those twice.
    const Json params = beginJobParameters(orgId, fileName);
    const Json job = co_await client->rpc(beginImportProcedure, params);
    // An answer that is not a string gives an empty id, which the rest of the import takes to mean
    // that no job is kept.
    co_return job.is_string() ? QString::fromStdString(job.get<std::string>()) : QString();
}

Json importJobWriteParameters(const QString &orgId, const QString &jobId, Json rows)
{
    Json params{{"p_org", orgId.toStdString()}, {"p_job", jobId.toStdString()}, {"p_rows", std::move(rows)}};
    // Always keyed, unlike batchParameters: writes to a job have no unkeyed form to fall back to.
    params["p_batch_key"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return params;
}

QCoro::Task<> finishImportJob(supabase::Client *client, QString orgId, QString jobId, QString status,
                              Json result)
{
    const Json params = finishJobParameters(orgId, jobId, status, std::move(result));
    co_await client->rpc(finishImportProcedure, params);
}

void report(const ProgressCallback &progress, qint64 done, qint64 total)
{
    if (progress)
        progress(done, total);
}

// PostgREST answers PGRST202 when no function fits the name and parameters sent, and Postgres
// 42883 when a function does not exist. An older procedure without `p_batch_key` therefore counts
// as missing too, which is what lets the writers try again without a key. Errors of other types
// give false.
bool isMissingProcedure(const std::exception &error)
{
    const auto *backendError = dynamic_cast<const supabase::Error *>(&error);
    return backendError
        && (backendError->code() == QLatin1String("PGRST202")
            || backendError->code() == QLatin1String("42883"));
}

// Decoding all texts comes first and splitting second, so one file that is not UTF-8 ends the
// ingest before any line exists. The lines are views into `texts`, so the two have to stay
// together: changing or dropping a text would leave its lines dangling.
QCoro::Task<Result<BinLines>> readBinFiles(QList<PickedFile> files)
{
    BinLines bin;
    bin.texts.reserve(files.size());
    for (const PickedFile &file : std::as_const(files)) {
        std::optional<QString> text = co_await decodeUtf8(file.bytes);
        if (!text)
            co_return Result<BinLines>::failed(FailureKind::InvalidInput, notUtf8BinFile(file.baseName));
        bin.texts.append(std::move(*text));
    }
    EventLoopBudget budget;
    for (const QString &text : std::as_const(bin.texts)) {
        for (QStringView piece : QStringView(text).tokenize(u'\n')) {
            // Trimming also removes the carriage return of Windows line ends: “a\r\n\r\nb” gives
            // the lines “a” and “b”.
            piece = piece.trimmed();
            if (!piece.isEmpty())
                bin.lines.append(piece);
            if (budget.due())
                co_await budget.pause();
        }
    }
    co_return Result<BinLines>::done(std::move(bin));
}

// `seenKeys` has to be shared by all calls of one ingest, as it is what makes a line a repeat. A
// key is added only after its line has been read in full, so a broken line does not block a later
// good one. Of two good lines with the same key the second is a Repeat, even if writing the first
// fails later.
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

void lineSkipped(IngestResult &result, const QString &error)
{
    qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] line skip: ") + error;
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
    // The update goes by the id just found; a lookup that found no row, or no lookup at all for
    // want of an origin key, leads to an insert.
    if (existing && hasValue(*existing, "id"))
        write.update(line.contact).eq(QStringLiteral("id"), textForm(existing->at("id")));
    else
        write.insert(line.contact);
    co_await write.execute();
}

KioskContactWriter::KioskContactWriter(supabase::Client *client, QString orgId)
    : m_client(client)
    , m_orgId(std::move(orgId))
{
}

// Outcomes are counted from `from`, so entry 0 belongs to `rows[from]`. An entry keeps its default
// value unless an error was met for its line.
QCoro::Task<KioskContactWriter::Outcomes> KioskContactWriter::write(const QList<KioskBinLine> &rows,
                                                                    qsizetype from, qsizetype count)
{
    if (count == 0)
        co_return Outcomes{};
    // Once the batch procedure has proved absent, later calls skip the attempt.
    if (!m_batches)
        co_return co_await writeAlone(rows, from, count);

    Json contacts = Json::array();
    for (qsizetype index = from; index < from + count; ++index)
        contacts.push_back(rows[index].contact);
    Json params = batchParameters(m_orgId, std::move(contacts), m_keys);
    // C++ allows no co_await inside a catch block, so the handler only notes the next step and the
    // awaiting is done after it.
    enum class Then { Done, Alone, Split, Again } then = Then::Done;
    Outcomes outcomes(count);
    do {
        then = Then::Done;
        // Read anew in each round: after the key is erased this is false, so the loop runs at most
        // twice.
        const bool keyed = params.contains("p_batch_key");
        try {
            QCoro::Task<Json> call = kioskBatchCall(m_client, params);
            const Json ambiguous = co_await std::move(call);
            // Each answered row becomes a multiple-rows error for one line. `row_index` counts
            // within the batch: index 3 with 2 matches fails the batch's fourth line, and an index
            // outside the batch is ignored.
            for (const Json &row : ambiguous) {
                const qsizetype index = row.at("row_index").get<qsizetype>();
                if (index >= 0 && index < count)
                    outcomes[index]
                        = errorText(supabase::Error::multipleRows(row.at("matches").get<qsizetype>()));
            }
        } catch (const std::exception &error) {
            if (isMissingProcedure(error) && keyed) {
                // A backend from before batch keys: the same batch without one.
                qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] batch write: ") + errorText(error)
                        + QStringLiteral(" (batches without keys)");
                m_keys = false;
                params.erase("p_batch_key");
                then = Then::Again;
                continue;
            }
            if (isMissingProcedure(error)) {
                qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] batch write: ") + errorText(error)
                        + QStringLiteral(" (writing one line at a time)");
                m_batches = false;
            }
            const auto *backend = dynamic_cast<const supabase::Error *>(&error);
            // A refused caller is not about one line: splitting would not find a culprit.
            const bool refused = backend && backend->code() == QLatin1String("42501");
            // No answer, or none that can be read: the batch may have been written.
            const bool unclear = requestkeys::answerMayBeLost(error);
            if (unclear && keyed) {
                // Written or not, nobody can tell yet after its resends: its lines are skipped
                // with the reason rather than written again one by one.
                outcomes.fill(errorText(error));
            } else {
                // Halving helps only when one line of several may be at fault. A failed Postgres
                // function call leaves none of its rows behind, so after a clear refusal the
                // halves do not write anything twice.
                then = count == 1 || !m_batches || refused || unclear ? Then::Alone : Then::Split;
            }
        }
    } while (then == Then::Again);
    if (then == Then::Alone)
        co_return co_await writeAlone(rows, from, count);
    if (then == Then::Split) {
        // With 8 lines and one bad, the batch is cut to 4, 2 and 1, and the bad line ends in
        // writeAlone. The first half's outcomes go first to keep the order of the rows. An odd
        // count of 5 is cut into 2 and 3.
        const qsizetype half = count / 2;
        outcomes = co_await write(rows, from, half);
        outcomes += co_await write(rows, from + half, count - half);
    }
    co_return outcomes;
}

QCoro::Task<KioskContactWriter::Outcomes> KioskContactWriter::writeAlone(const QList<KioskBinLine> &rows,
                                                                         qsizetype from, qsizetype count)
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

CsvContactWriter::CsvContactWriter(supabase::Client *client, QString orgId, qint64 total, QString jobId)
    : m_client(client)
    , m_orgId(std::move(orgId))
    , m_jobId(std::move(jobId))
    , m_total(total)
{
}

QCoro::Task<qint64> CsvContactWriter::insertKeyed(const QList<RowMap> &rows, qsizetype from, qsizetype count)
{
    const bool recorded = !m_jobId.isEmpty();
    Json params = recorded ? importJobWriteParameters(m_orgId, m_jobId, uniformCsvRows(rows, from, count))
                           : batchParameters(m_orgId, uniformCsvRows(rows, from, count), true);
    // A lost answer is asked again with the same key; anything else is the caller's.
    QCoro::Task<Json> call
        = requestkeys::rpc(m_client, recorded ? importJobProcedure : csvBatchProcedure, std::move(params));
    const Json inserted = co_await std::move(call);
    // An answer of three ids and the number 3 both count 3 rows; any other answer counts the whole
    // batch as written.
    if (inserted.is_array()) // the ids the job recorded
        co_return static_cast<qint64>(inserted.size());
    co_return inserted.is_number_integer() ? inserted.get<qint64>() : count;
}

// Writes rows in order and stops for good at the first one refused. Of 4 rows with the third bad,
// the batch fails, rows 1 and 2 are written as a pair, the second pair fails, row 3 fails alone
// and sets `m_stopped`, and row 4 is not sent.
QCoro::Task<> CsvContactWriter::insert(const QList<RowMap> &rows, qsizetype from, qsizetype count)
{
    if (count == 0 || m_stopped)
        co_return;
    bool split = false;
    // A recorded import sends every row through its job, or its id would be missing there.
    const bool recorded = !m_jobId.isEmpty();
    bool keyed = recorded || (m_keys && count > 1);
    try {
        if (keyed) {
            try {
                // Added only once the answer is in, so rows whose answer was lost are not part of
                // the count in a stop message.
                m_written += co_await insertKeyed(rows, from, count);
            } catch (const std::exception &error) {
                if (recorded || !isMissingProcedure(error))
                    throw;
                qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] CSV batch: ") + errorText(error)
                        + QStringLiteral(" (inserts without keys)");
                m_keys = false;
                keyed = false;
            }
        }
        if (!keyed) {
            auto insert = m_client->from(contactsTable);
            if (count == 1)
                insert.insert(rows[from]);
            else
                insert.insert(uniformCsvRows(rows, from, count));
            co_await insert.execute();
            m_written += count;
        }
    } catch (const std::exception &error) {
        // After a lost answer the rows may already be there, so sending halves could add them
        // twice; the import stops instead.
        if (count == 1 || requestkeys::answerMayBeLost(error))
            m_stopped = csvImportStopped(m_written, m_total, error);
        else
            split = true;
    }
    if (split) {
        const qsizetype half = count / 2;
        co_await insert(rows, from, half);
        co_await insert(rows, from + half, count - half);
    }
}

Failure csvImportStopped(qint64 written, qint64 total, const std::exception &cause)
{
    // When all rows are in, what failed is the record of the import, not a row: 200 of 200 gives
    // the first text, 120 of 200 the second.
    const QString text = written == total
        ? QStringLiteral("CSV import wrote %1 of %2 rows but could not record the import: %3")
        : QStringLiteral("CSV import stopped after %1 of %2 rows: %3");
    // The error text goes in last, so a “%1” inside it is not taken for a placeholder.
    return {Failure::fromException(cause).kind, text.arg(written).arg(total).arg(errorText(cause))};
}

qsizetype csvRowSize(const csv::Row &fields)
{
    qsizetype size = 0;
    // One extra per field stands for the delimiter or line end after it: “ab” and “c” give 3 + 2 =
    // 5. Quotes around a field are not counted.
    for (const csv::Field &field : fields)
        size += field.text.size() + 1;
    return size;
}

QCoro::Task<std::optional<QList<csv::Row>>> readCsvRows(QString text, QChar delimiter)
{
    EventLoopBudget budget;
    csv::Reader reader(std::move(text), delimiter);
    while (!reader.readSome(qsizetype{64} * 1024)) {
        if (budget.due())
            co_await budget.pause();
    }
    QList<csv::Row> rows = reader.takeRows();
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows;
}

QCoro::Task<IngestResult> finishIngest(supabase::Client *client, AuditService *audit, QString orgId,
                                       QList<PickedFile> files, IngestResult result, qint64 linesDone,
                                       qint64 lines)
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
    // The contacts are already written by now, so a job record that fails is only logged and the
    // ingest still ends normally.
    try {
        auto insert = client->from(jobsTable);
        insert.insert(std::move(job));
        co_await insert.execute();
    } catch (const std::exception &error) {
        qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] job log: ") + errorText(error);
    }

    // For example “Ingest cancelled after 40 of 100 lines: ingested 35 row(s), skipped 5”. The
    // same text goes to the audit log and back to the caller.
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
    co_await audit->log(result.message);
    co_return result;
}

QCoro::Task<Result<>> finishCsvImport(supabase::Client *client, AuditService *audit, QString orgId,
                                      QString jobId, qint64 written, qint64 total, bool cancelled)
{
    // Unlike in finishIngest, a record that cannot be written fails the import here, and no audit
    // entry follows.
    try {
        if (!jobId.isEmpty()) {
            QCoro::Task<> closing
                = finishImportJob(client, orgId, jobId, finishedStatus(cancelled), csvImportCounts(written));
            co_await std::move(closing);
        } else {
            auto insert = client->from(jobsTable);
            insert.insert(Json{{"org_id", orgId.toStdString()},
                               {"job_kind", "import"},
                               {"status", cancelled ? "cancelled" : "done"},
                               {"result_json", csvImportCounts(written)},
                               {"finished_at", timestamps::utcIsoNow().toStdString()}});
            co_await insert.execute();
        }
    } catch (const std::exception &error) {
        co_return Result<>::failed(csvImportStopped(written, total, error));
    }
    if (cancelled) {
        const QString message
            = QStringLiteral("CSV import cancelled after %1 of %2 rows").arg(written).arg(total);
        co_await audit->log(message);
        // A cancelled import is a failed Result even when its record was written, so callers have
        // to tell it apart by its kind.
        co_return Result<>::failed(FailureKind::Cancelled, message);
    }
    co_await audit->log(QStringLiteral("CSV import %1 contacts").arg(total));
    co_return Result<>::done();
}

// Closes the job of an import that did not finish. A backend error here is only logged, so that it
// does not replace the failure that led to this call.
QCoro::Task<> failCsvImportJob(supabase::Client *client, QString orgId, QString jobId, qint64 written)
{
    if (jobId.isEmpty())
        co_return;
    try {
        QCoro::Task<> closing
            = finishImportJob(client, orgId, jobId, failedStatus(), csvImportCounts(written));
        co_await std::move(closing);
    } catch (const std::exception &error) {
        qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] job log: ") + errorText(error);
    }
}

} // namespace crmwrites
