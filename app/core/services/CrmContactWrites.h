#pragma once

#include "core/formats/Csv.h"
#include "core/formats/JsonText.h"
#include "core/formats/KioskBinLine.h"
#include "core/platform/FileDialogs.h"
#include "core/services/CrmService.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace supabase {
class Client;
}
class AuditService;

// How the ingest of kiosk bin files and the CSV import write contacts: reading their input,
// the batched writers, and the job record and log line that end a run. The service's runs and
// the line-by-line reference that tests and benchmarks compare them with share these pieces.
namespace crmwrites {

inline const QString contactsTable = QStringLiteral("biz_contacts");

void report(const ProgressCallback &progress, qint64 done, qint64 total);

// The backend has no procedure of the name called (an older deployment): the caller falls back
// to what it did before the procedure existed.
bool isMissingProcedure(const std::exception &error);

// The picked bin files decoded, and their non-blank lines trimmed. The lines are views into
// `texts`, which stay unchanged as long as the lines are used.
struct BinLines
{
    QStringList texts;
    QList<QStringView> lines;
};

// Every file is decoded before the first write, so a file that is not text stops the run with
// nothing half done: that fails as invalid input, naming the file.
QCoro::Task<Result<BinLines>> readBinFiles(QList<PickedFile> files);

// One non-blank bin line as far as it can be read without the backend.
struct BinLineReading
{
    enum class Kind { Write, Repeat, NotAnObject, Broken };
    Kind kind = Kind::Broken;
    KioskBinLine line; // Write: the contact write it causes
    QString error; // Broken: why it could not be read
};

// `seenKeys` holds the keys of the run's earlier lines: a repeated one is not written again.
BinLineReading readBinLine(QStringView text, const QString &orgId, QSet<QString> &seenKeys);

// Counts a line that was passed over because of `error`, and says why in the debug log.
void lineSkipped(IngestResult &result, const QString &error);

// One line's write on its own: look its visitor's contact up, then update it or insert a new
// one. Throws what the backend refuses.
QCoro::Task<> writeKioskContact(supabase::Client *client, QString orgId, KioskBinLine line);

// Writes the contacts of kiosk lines a batch per request through the procedure
// biz_write_kiosk_contacts, which applies the rows in order exactly as single-line writes
// would, in one transaction. A batch the backend refuses is split in halves until the line at
// fault is written on its own, as the line-by-line ingest writes it, so that it alone is
// skipped, with its own diagnostic. A batch that failed without a clear answer is not split:
// its lines go one by one, as they would have without batches. A backend without the
// procedure gets single-line writes for the rest of the run.
//
// Each batch carries a key of its own, and a batch whose answer was lost is sent again with
// the same key (as requestkeys::rpc sends every keyed write): the backend answers a key it has seen with the
// first answer and writes nothing, so a retry never writes a contact twice. A backend that takes no key gets
// batches without one.
class KioskContactWriter
{
public:
    // One entry per row: nothing when it was written, otherwise why it was skipped.
    using Outcomes = QList<std::optional<QString>>;

    KioskContactWriter(supabase::Client *client, QString orgId);

    bool writesBatches() const { return m_batches; }

    // The caller awaits each call before it touches `rows` again.
    QCoro::Task<Outcomes> write(const QList<KioskBinLine> &rows, qsizetype from, qsizetype count);

private:
    QCoro::Task<Outcomes> writeAlone(const QList<KioskBinLine> &rows, qsizetype from, qsizetype count);

    supabase::Client *m_client;
    QString m_orgId;
    bool m_batches = true;
    bool m_keys = true;
};

// The job record of an import that can be undone: opened before the first write, every batch
// written through biz_crm_import_contacts adds the ids it created (with a fingerprint of each),
// and it is closed with its status and counts. The checked and the plain import share it.
inline const QString importJobProcedure = QStringLiteral("biz_crm_import_contacts");

// Opens the job record of an import of `fileName`: its id. Throws what the backend refuses.
QCoro::Task<QString> beginImportJob(supabase::Client *client, QString orgId, QString fileName);

// The parameters of one keyed write into the running import `jobId`.
Json importJobWriteParameters(const QString &orgId, const QString &jobId, Json rows);

// Closes the running import `jobId` as "done", "cancelled" or "failed" with its counts. Throws
// what the backend refuses.
QCoro::Task<> finishImportJob(supabase::Client *client, QString orgId, QString jobId, QString status,
                              Json result);

// Inserts the contact rows of a CSV import a batch per request. A batch the backend refuses is
// split in halves until the failing row is found; the rows before it stay written and none
// after it is tried, as in a row-by-row import. A batch of several rows carries a key and is sent
// again with it when its answer was lost, as the kiosk writer's are; a batch that still has no
// clear answer, or a single row without one, is not split (it may have been written): the
// import stops there.
//
// With a `jobId`, every batch, a single row too, goes keyed into that import's job record, so
// that the import can be undone.
class CsvContactWriter
{
public:
    CsvContactWriter(supabase::Client *client, QString orgId, qint64 total, QString jobId = {});

    qint64 written() const { return m_written; }
    // Why the import stopped: set at the first row that could not be inserted, after which
    // insert() writes nothing more.
    const std::optional<Failure> &stopped() const { return m_stopped; }

    // The caller awaits each call before it touches `rows` again.
    QCoro::Task<> insert(const QList<RowMap> &rows, qsizetype from, qsizetype count);

private:
    // One keyed insert of rows [from, from + count): how many it inserted. Throws the last
    // failure once retries are spent.
    QCoro::Task<qint64> insertKeyed(const QList<RowMap> &rows, qsizetype from, qsizetype count);

    supabase::Client *m_client;
    QString m_orgId;
    QString m_jobId;
    qint64 m_total;
    qint64 m_written = 0;
    bool m_keys = true;
    std::optional<Failure> m_stopped;
};

// The failure of a CSV import that an insert, or the job record after the last insert, could
// not complete: of `cause`'s kind, saying how many of the rows were written.
Failure csvImportStopped(qint64 written, qint64 total, const std::exception &cause);

// The characters a CSV row counts for against BatchLimits::characters.
qsizetype csvRowSize(const csv::Row &fields);

// The rows of a CSV text, the header first; nothing when it has none.
QCoro::Task<std::optional<QList<csv::Row>>> readCsvRows(QString text, QChar delimiter = u',');

// Ends an ingest: records the job (its failure is only logged), sets the result's message
// (how far a cancelled run got) and writes it to the audit log.
QCoro::Task<IngestResult> finishIngest(supabase::Client *client, AuditService *audit, QString orgId,
                                       QList<PickedFile> files, IngestResult result, qint64 linesDone,
                                       qint64 lines);

// Ends a CSV import: records the job (closes `jobId`, or without one writes the record) and logs
// the import. Done, or failed as cancelled with how many rows were written before the stop, or
// as csvImportStopped() when the job record cannot be written.
QCoro::Task<Result<>> finishCsvImport(supabase::Client *client, AuditService *audit, QString orgId,
                                      QString jobId, qint64 written, qint64 total, bool cancelled);

// Closes the job of a CSV import that stopped at a row the backend refused as failed, so that
// what was written can be undone; a failure to close it is only logged.
QCoro::Task<> failCsvImportJob(supabase::Client *client, QString orgId, QString jobId, qint64 written);

} // namespace crmwrites
