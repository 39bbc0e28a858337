#pragma once

#include "core/support/CancelFlag.h"
#include "core/support/Result.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/JsonText.h"
#include "core/platform/FileDialogs.h"
#include "core/rules/ContactImport.h"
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

// What a checked import did. `refused` holds the rows a rule or the backend refused, with the
// reason, for the error file.
struct CheckedImportResult
{
    QString jobId;
    qint64 created = 0; // new contacts
    qint64 filled = 0; // existing contacts that got empty fields filled
    qint64 skipped = 0; // duplicates left alone, or merged into an earlier row of the file
    QList<RefusedRow> refused;
    bool cancelled = false; // stopped by Cancel after the batch in flight
    QString message; // the summary the screen shows and the log keeps
};

// One import or ingest of the organisation, as the Segments screen lists it.
struct CrmJob
{
    QString id;
    QString files; // the file names, comma separated
    QString startedBy; // the e-mail of who started it
    QString when; // UTC ISO-8601 text: finished, or started while running
    QString status; // "running", "done", "cancelled", "failed" or "undone"
    Json result; // the job's counts
    bool undoable = false; // a checked import that is finished and not yet undone
};

// What undoing an import did: contacts deleted, filled fields cleared, and contacts left as they
// are because they were changed after the import.
struct UndoOutcome
{
    qint64 removed = 0;
    qint64 cleared = 0;
    qint64 kept = 0;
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
    // stopped after 2 of 4 rows: …"). Those rows stay. The job record of `fileName` keeps the
    // ids it created, as a checked import's does, so that undoImport() can take them back.
    QCoro::Task<Result<>> importCsvText(QString text, ProgressCallback progress = {}, CancelFlag cancel = {},
                                        QString fileName = {});
    // As importCsvText(), for a file the user has checked: its rows split at `delimiter`, and
    // column i filling `fields[i]` whatever its header says.
    QCoro::Task<Result<>> importMappedCsv(QString text, QChar delimiter, QList<ContactField> fields,
                                          ProgressCallback progress = {}, CancelFlag cancel = {},
                                          QString fileName = {});

    // Reads `text` with `delimiter` and `fields` (column i fills fields[i]) and decides what each
    // data row would do, without writing: refused by a rule, a repeat of an earlier row, a match
    // of an existing contact (asked of the backend a batch of rows per request), or new.
    QCoro::Task<Result<ImportCheck>> checkImport(QString text, QChar delimiter, QList<ContactField> fields);
    // Writes a checked file as one job record that keeps the ids it created and the fields it
    // filled, so that it can be undone: new rows are created, duplicates skipped, filled or
    // created as `choice` says. A row the backend refuses is collected with its reason and the
    // import goes on; a batch without a clear answer stops it (what was written stays, recorded).
    QCoro::Task<Result<CheckedImportResult>> importChecked(ImportCheck check, DuplicateChoice choice,
                                                           QString fileName, ProgressCallback progress = {},
                                                           CancelFlag cancel = {});
    // Offers the refused rows as a CSV through the save dialog: the path written, or nothing
    // when the user cancelled.
    QCoro::Task<Result<std::optional<QString>>> saveErrorRows(ImportCheck check, QList<RefusedRow> refused,
                                                              QString fileName);
    // The organisation's 20 most recent imports and ingests, newest first.
    QCoro::Task<Result<QList<CrmJob>>> recentJobs();
    // Undoes one import (checked or plain) in one backend transaction; a second undo is refused.
    QCoro::Task<Result<UndoOutcome>> undoImport(QString jobId);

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
                                    ProgressCallback progress, CancelFlag cancel, QString fileName);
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
