#pragma once

#include "core/support/CancelFlag.h"
#include "core/support/Result.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/JsonText.h"
#include "core/platform/FileDialogs.h"
#include "core/rules/CrmSegments.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace supabase {
class Client;
}
class AuditService;
class ActiveOrganisation;

// What an ingest did: the counts, and the summary line the screen shows and the log keeps.
struct IngestResult
{
    int imported = 0; // lines written, as new contacts or as updates
    QString message;
    int skipped = 0; // lines passed over
    bool cancelled = false; // stopped by Cancel: the lines after the counted ones were not read
};

// The five segments' counts and what they were counted over.
struct SegmentTally
{
    QList<SegmentCount> segments; // always the five, in their fixed order
    qint64 contacts = 0; // the contacts counted
    // True: every contact and inbox item of the organisation, counted by the backend. False:
    // the newest contacts and inbox items that one read brings (a backend without the count).
    bool wholeOrganisation = false;
};

// How much one request of the batched ingest and import carries: up to `lines` bin lines or
// CSV rows and up to `characters` of their text. A single longer line goes in a batch of its own.
struct BatchLimits
{
    qsizetype lines = 500;
    qsizetype characters = qsizetype{512} * 1024;
};

// Long operations report how much of their input is done: lines for the ingest, data rows for
// the CSV import.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

// Contacts, inbox items and the CRM outbox of the active organisation: the five segments,
// draining the outbox, ingest of kiosk bin files, CSV import and the contact exports. Holds no
// data: every call reads the backend afresh for the organisation active at that moment.
class CrmService
{
public:
    // `client` null: the backend is not configured. `dialogs` shows the exports' save dialog.
    CrmService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit, FileDialogs *dialogs);

    // The 500 newest contacts.
    QCoro::Task<QList<RowMap>> listContacts();
    // Up to 500 inbox items; a backend error gives an empty list.
    QCoro::Task<QList<RowMap>> inbox();
    // The 200 oldest pending rows for this console or the portal.
    QCoro::Task<QList<RowMap>> pendingOutbox();

    // The five segments in their fixed order, counted by the backend over the whole
    // organisation; a backend without that count gets them counted here over listContacts()
    // and inbox(). Without an organisation, five zeros.
    QCoro::Task<SegmentTally> segmentCounts();
    // The members of one segment among the 500 newest contacts.
    QCoro::Task<QList<RowMap>> segmentRows(QString name);

    // Marks the pending rows exported, one update each: how many were marked (a row whose
    // update fails is logged and left pending), or why the pending rows could not be read.
    QCoro::Task<Result<int>> drainOutbox();

    // Turns the answer lines of kiosk bin files into contact writes, a batch of lines per
    // request: the counts and their summary ("Ingested 4 row(s), skipped 2"), or "Sign in and
    // select an org". Every file is decoded before the first write; one that is not UTF-8
    // fails the run as invalid input with nothing written. `cancel` stops the run after the batch in flight:
    // what was written stays, the job record and the summary say where it stopped.
    QCoro::Task<Result<IngestResult>>
    ingestJsonlFiles(QList<PickedFile> files, ProgressCallback progress = {}, CancelFlag cancel = {});

    // Done, or "No org", "Empty CSV" or, after `cancel`, how many rows were written before the
    // stop. Rows are inserted a batch per request; a failing insert ends the import with a
    // failure of the insert's kind that says how many rows were written before it ("CSV import
    // stopped after 2 of 4 rows: …"). Those rows stay.
    QCoro::Task<Result<>> importCsvText(QString text, ProgressCallback progress = {}, CancelFlag cancel = {});
    // As importCsvText(), for a file the user has checked: its rows split at `delimiter`, and
    // column i filling `fields[i]` whatever its header says.
    QCoro::Task<Result<>> importMappedCsv(QString text, QChar delimiter, QList<ContactField> fields,
                                          ProgressCallback progress = {}, CancelFlag cancel = {});

    void setBatchLimits(BatchLimits limits) { m_batchLimits = limits; }

    // Offer the contacts as a file through the save dialog: the suggested file name, or why
    // the file could not be written.
    QCoro::Task<Result<QString>> exportCsv(QList<RowMap> rows);
    QCoro::Task<Result<QString>> exportVcard(QList<RowMap> rows);
    // The same cards as vCard 3.0 ("Export vCard 3.0", logged as "Exported vCard 3.0 (N)").
    QCoro::Task<Result<QString>> exportVcard3(QList<RowMap> rows);
    // The same columns as the CSV as an Excel workbook of text cells, built on a worker
    // thread; logged only when a file was written.
    QCoro::Task<Result<QString>> exportExcel(QList<RowMap> rows);

private:
    std::optional<QString> activeOrgId() const;
    // The import of both entry points; without `fields` the header names the columns.
    QCoro::Task<Result<>> importCsv(QString text, QChar delimiter, std::optional<QList<ContactField>> fields,
                                    ProgressCallback progress, CancelFlag cancel);
    // Offers `bytes` through the save dialog and logs `logLine` whether or not a file was
    // chosen: the suggested name, or why the chosen file could not be written.
    QCoro::Task<Result<QString>> exportFile(QString title, QString extension, QByteArray bytes,
                                            QString logLine);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    AuditService *m_audit;
    FileDialogs *m_dialogs;
    BatchLimits m_batchLimits;
    bool m_countsOnBackend = true; // until the backend says it has no such procedure
};
