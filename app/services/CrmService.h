#pragma once

#include "support/ActionResult.h"

#include "formats/JsonText.h"
#include "platform/FileDialogs.h"
#include "rules/CrmSegments.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace supabase {
class Client;
}
class AuditService;
class OrgService;

struct IngestResult
{
    int imported = 0; // lines written, as new contacts or as updates
    QString message;
    int skipped = 0; // lines passed over
};

// Long operations report how much of their input is done: lines for the ingest, data rows for
// the CSV import.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

// A picked bin file that is not UTF-8 text: the ingest stops before it writes anything.
class BinFileDecodeError : public std::runtime_error
{
public:
    explicit BinFileDecodeError(const QString &fileName);
    const QString &fileName() const { return m_fileName; }

private:
    QString m_fileName;
};

// A CSV import that a failing insert ended. The rows written before it stay; the text says
// how many there were.
class CsvImportError : public std::runtime_error
{
public:
    CsvImportError(qint64 written, qint64 total, const QString &cause);
    qint64 written() const { return m_written; }
    qint64 total() const { return m_total; }
    const QString &cause() const { return m_cause; }

private:
    qint64 m_written;
    qint64 m_total;
    QString m_cause;
};

// Contacts, inbox items and the CRM outbox of the active organisation: the five segments,
// draining the outbox, ingest of kiosk bin files, CSV import and the contact exports. Holds no
// data: every call reads the backend afresh for the organisation active at that moment.
class CrmService
{
public:
    // `client` null: the backend is not configured. `dialogs` shows the exports' save dialog.
    CrmService(supabase::Client *client, OrgService *org, AuditService *audit, FileDialogs *dialogs);

    // The 500 newest contacts.
    QCoro::Task<QList<RowMap>> listContacts();
    // Up to 500 inbox items; a backend error gives an empty list.
    QCoro::Task<QList<RowMap>> inbox();
    // The 200 oldest pending rows for this console or the portal.
    QCoro::Task<QList<RowMap>> pendingOutbox();

    // The five segments in their fixed order.
    QCoro::Task<QList<SegmentCount>> segmentCounts();
    QCoro::Task<QList<RowMap>> segmentRows(QString name);

    // Marks the pending rows exported, one update each; returns how many were marked.
    QCoro::Task<int> drainOutbox();

    // Turns the answer lines of kiosk bin files into contact writes. Every file is decoded
    // before the first write; one that is not UTF-8 throws BinFileDecodeError.
    QCoro::Task<IngestResult> ingestJsonlFiles(QList<PickedFile> files, ProgressCallback progress = {});

    // Nothing on success, otherwise "No org" or "Empty CSV". A failing insert throws
    // CsvImportError.
    QCoro::Task<ActionResult> importCsvText(QString text, ProgressCallback progress = {});

    // Offer the contacts as a file through the save dialog; return the suggested file name.
    QCoro::Task<QString> exportCsv(QList<RowMap> rows);
    QCoro::Task<QString> exportVcard(QList<RowMap> rows);
    // The same columns as the CSV as an Excel workbook of text cells, built on a worker
    // thread; logged only when a file was written.
    QCoro::Task<QString> exportExcel(QList<RowMap> rows);

private:
    std::optional<QString> activeOrgId() const;
    QCoro::Task<QString> saveExport(QString title, QString extension, QByteArray bytes);

    supabase::Client *m_client;
    OrgService *m_org;
    AuditService *m_audit;
    FileDialogs *m_dialogs;
};
