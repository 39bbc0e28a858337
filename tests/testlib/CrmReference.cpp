/*
 * Runs a contact ingest and a CSV import with one awaited server write at a time, so a line or row
 * is settled before the next is looked at. Both coroutines refuse to start without a client and an
 * active org, then read their input, loop over it while counting and reporting, and hand the
 * counts to a closing helper. They part ways on a failed write: the ingest notes the line and
 * carries on, the import closes its job and stops.
 */
#include "testlib/CrmReference.h"

#include "core/formats/ContactFiles.h"
#include "core/services/AppContext.h"
#include "core/services/CrmContactWrites.h"
#include "core/services/OrgService.h"
#include "core/support/EventLoopBudget.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>

#include <QSet>

using namespace crmwrites;

namespace crmreference {

namespace {

// One CSV row as the rows of a write of its own.
Json oneRow(const QStringList &header, const csv::Row &row, const QString &orgId)
{
    Json rows = Json::array();
    rows.push_back(contactfiles::csvContactRow(header, row, orgId));
    return rows;
}

} // namespace

QCoro::Task<Result<IngestResult>> ingestJsonlFilesLineByLine(AppContext *context, QList<PickedFile> files,
                                                             ProgressCallback progress)
{
    // The raw pointer is used again after each suspension, so `context` and its client must
    // outlive the coroutine.
    supabase::Client *client = context->client.get();
    const std::optional<QString> orgId = context->org->activeOrgId();
    if (!client || !orgId)
        co_return Result<IngestResult>::failed(FailureKind::NotPermitted,
                                               QStringLiteral("Sign in and select an org"));

    const Result<BinLines> read = co_await readBinFiles(files);
    if (read.isFailed())
        co_return Result<IngestResult>::failed(read.failure());
    const BinLines &bin = read.value();
    const qint64 total = bin.lines.size();
    report(progress, 0, total);
    EventLoopBudget budget;
    // Shared by the lines of all `files`, so a repeat is recognised even when it stands in another
    // file than the first one.
    QSet<QString> seenKeys;
    IngestResult result;
    qint64 done = 0;
    for (const QStringView text : bin.lines) {
        const BinLineReading reading = readBinLine(text, *orgId, seenKeys);
        if (reading.kind == BinLineReading::Kind::Write) {
            std::optional<QString> failure;
            try {
                co_await writeKioskContact(client, *orgId, reading.line);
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
        // Counts the line whatever became of it, so three lines of which one is written, one
        // broken and one repeated still end at 3 of 3.
        report(progress, ++done, total);
        if (budget.due())
            co_await budget.pause();
    }
    co_return Result<IngestResult>::done(
        co_await finishIngest(client, context->audit.get(), *orgId, files, result, done, total));
}

QCoro::Task<Result<>> importCsvTextRowByRow(AppContext *context, QString text, ProgressCallback progress)
{
    supabase::Client *client = context->client.get();
    const std::optional<QString> orgId = context->org->activeOrgId();
    if (!client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
    const std::optional<QList<csv::Row>> rows = co_await readCsvRows(std::move(text));
    if (!rows)
        co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Empty CSV"));

    // first() needs at least one row; a result without rows has already been turned away as an
    // empty CSV.
    const QStringList header = contactfiles::headerNames(rows->first());
    // The header row is not counted: four rows give a total of 3, and the loop runs over indexes 1
    // to 3. A header alone gives 0, and the job is then opened and finished with nothing written.
    const qint64 total = rows->size() - 1;
    QString jobId;
    try {
        QCoro::Task<QString> opening = beginImportJob(client, *orgId, QString());
        jobId = co_await std::move(opening);
    } catch (const std::exception &error) {
        co_return Result<>::failed(csvImportStopped(0, total, error));
    }
    report(progress, 0, total);
    EventLoopBudget budget;
    qint64 written = 0;
    for (qsizetype index = 1; index < rows->size(); ++index) {
        // C++ forbids co_await inside a catch handler, so the failure is kept here and the job is
        // closed after the handler has ended.
        std::optional<Failure> stopped;
        try {
            const Json params
                = importJobWriteParameters(*orgId, jobId, oneRow(header, (*rows)[index], *orgId));
            co_await client->rpc(importJobProcedure, params);
        } catch (const std::exception &error) {
            // `written` still excludes the failing row: when the third row fails, it is 2, and
            // both the failure and the closed job get that count.
            stopped = csvImportStopped(written, total, error);
        }
        if (stopped) {
            co_await failCsvImportJob(client, *orgId, jobId, written);
            co_return Result<>::failed(*stopped);
        }
        report(progress, ++written, total);
        if (budget.due())
            co_await budget.pause();
    }
    co_return co_await finishCsvImport(client, context->audit.get(), *orgId, jobId, written, total, false);
}

} // namespace crmreference
