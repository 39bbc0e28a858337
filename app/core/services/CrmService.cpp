#include "core/services/CrmService.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/Timestamps.h"
#include "core/formats/XlsxTable.h"
#include "core/platform/ExportFile.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/CrmContactWrites.h"
#include "core/support/EventLoopBudget.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>

#include <QSet>

using namespace crmwrites;

namespace {

const QString outboxTable = QStringLiteral("biz_crm_outbox");

const QString segmentCountsProcedure = QStringLiteral("biz_crm_segment_counts");

// Built outside the coroutines: GCC 12 fails on string literals in some of them.
Json orgParameter(const QString &orgId)
{
    return Json{{"p_org", orgId.toStdString()}};
}

// The backend's one row of counts as the five segments.
SegmentTally tallyOf(const Json &rows)
{
    if (!rows.is_array() || rows.size() != 1 || !rows[0].is_object())
        throw StateError(QStringLiteral("segment counts: unexpected answer"));
    const Json &row = rows[0];
    const auto number = [&row](const char *column) { return row.at(column).get<qint64>(); };
    SegmentTally tally;
    tally.contacts = number("contacts");
    tally.wholeOrganisation = true;
    const std::pair<QString, const char *> columns[] = {{crmsegments::offerResponders, "offer_responders"},
                                                        {crmsegments::kioskWalkIns, "kiosk_walk_ins"},
                                                        {crmsegments::waitlist, "waitlist"},
                                                        {crmsegments::mailing, "mailing"},
                                                        {crmsegments::hotLeads, "hot_leads"}};
    for (const auto &[name, column] : columns)
        tally.segments.append({name, static_cast<int>(number(column))});
    return tally;
}

} // namespace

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

QCoro::Task<SegmentTally> CrmService::segmentCounts()
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return SegmentTally{crmsegments::countSegments({}, {}), 0, false};
    if (m_countsOnBackend) {
        try {
            const Json rows = co_await m_client->rpc(segmentCountsProcedure, orgParameter(*orgId));
            co_return tallyOf(rows);
        } catch (const std::exception &error) {
            if (!isMissingProcedure(error))
                throw;
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] segment counts: ") + errorText(error)
                    + QStringLiteral(" (counting the newest contacts here)");
            m_countsOnBackend = false;
        }
    }
    const QList<RowMap> contacts = co_await listContacts();
    const QList<RowMap> items = co_await inbox();
    co_return SegmentTally{crmsegments::countSegments(contacts, items), contacts.size(), false};
}

QCoro::Task<QList<RowMap>> CrmService::segmentRows(QString name)
{
    const QList<RowMap> contacts = co_await listContacts();
    QList<RowMap> items;
    if (name == crmsegments::hotLeads)
        items = co_await inbox();
    co_return crmsegments::segmentMembers(name, contacts, items);
}

QCoro::Task<Result<int>> CrmService::drainOutbox()
{
    if (!m_client || !activeOrgId())
        co_return Result<int>::done(0);
    QList<RowMap> pending;
    try {
        pending = co_await pendingOutbox();
    } catch (...) {
        co_return Result<int>::failed(Failure::fromCurrentException());
    }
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
    const BinLines &bin = read.value();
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
    co_return Result<IngestResult>::done(
        co_await finishIngest(m_client, m_audit, *orgId, files, result, next, total));
}

QCoro::Task<Result<>> CrmService::importCsvText(QString text, ProgressCallback progress, CancelFlag cancel)
{
    return importCsv(std::move(text), u',', std::nullopt, std::move(progress), std::move(cancel));
}

QCoro::Task<Result<>> CrmService::importMappedCsv(QString text, QChar delimiter, QList<ContactField> fields,
                                                  ProgressCallback progress, CancelFlag cancel)
{
    return importCsv(std::move(text), delimiter, std::move(fields), std::move(progress), std::move(cancel));
}

QCoro::Task<Result<>> CrmService::importCsv(QString text, QChar delimiter,
                                            std::optional<QList<ContactField>> fields,
                                            ProgressCallback progress, CancelFlag cancel)
{
    const auto orgId = activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    QCoro::Task<std::optional<QList<csv::Row>>> reading = readCsvRows(std::move(text), delimiter);
    const std::optional<QList<csv::Row>> rows = co_await std::move(reading);
    if (!rows)
        co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Empty CSV"));

    const QStringList header = contactfiles::headerNames(rows->first());
    const qint64 total = rows->size() - 1;
    report(progress, 0, total);
    EventLoopBudget budget;
    CsvContactWriter writer(m_client, *orgId, total);
    qsizetype next = 1;
    while (next < rows->size() && !cancel.isCancelled() && !writer.stopped()) {
        QList<RowMap> batch;
        qsizetype characters = 0;
        while (next < rows->size() && batch.size() < std::max<qsizetype>(1, m_batchLimits.lines)) {
            const qsizetype size = csvRowSize((*rows)[next]);
            if (!batch.isEmpty() && characters + size > m_batchLimits.characters)
                break;
            characters += size;
            batch.append(fields ? contactfiles::mappedContactRow(*fields, (*rows)[next], *orgId)
                                : contactfiles::csvContactRow(header, (*rows)[next], *orgId));
            ++next;
        }
        co_await writer.insert(batch, 0, batch.size());
        report(progress, writer.written(), total);
        if (budget.due())
            co_await budget.pause();
    }
    if (writer.stopped())
        co_return Result<>::failed(*writer.stopped());
    co_return co_await finishCsvImport(m_client, m_audit, *orgId, writer.written(), total,
                                       next < rows->size());
}

QCoro::Task<Result<QString>> CrmService::exportFile(QString title, QString extension, QByteArray bytes,
                                                    QString logLine)
{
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
        if (path)
            co_await m_audit->log(QStringLiteral("Exported Excel (%1 rows)").arg(rows.size()));
    } catch (...) {
        co_return Result<QString>::failed(Failure::fromCurrentException());
    }
    co_return Result<QString>::done(suggestedName);
}
