// The contact export as an Excel workbook: wall time and the longest stall of the event loop
// while CrmService::exportExcel writes N contacts (the save dialog answered at once), against
// two figures of the same run: building the CSV export text of the same rows (the baseline),
// and building the workbook directly on the UI thread (the stall the worker thread avoids).
//
//   XlsxExportBench [--rows N] [--runs R]     (defaults: 10000 rows, 5 runs; medians printed)
#include "BenchStartUp.h"

#include "core/formats/ContactFiles.h"
#include "core/formats/XlsxTable.h"
#include "core/services/CrmService.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QList<RowMap> contacts(int count)
{
    QList<RowMap> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.append(Json{
            {"id",
             QStringLiteral("8f0c6c1e-1b7a-4d59-9a8e-%1").arg(i, 12, 10, QLatin1Char('0')).toStdString()},
            {"display_name", QStringLiteral("Contact %1, Jr.").arg(i).toStdString()},
            {"phone", QStringLiteral("+44 20 7946 %1").arg(i % 10000, 4, 10, QLatin1Char('0')).toStdString()},
            {"email", QStringLiteral("contact%1@example.test").arg(i).toStdString()},
            {"source", i % 2 ? "kiosk" : "csv_import"},
            {"offers_opt_in", i % 3 == 0},
            {"origin_key", i % 2 ? Json(QStringLiteral("kiosk::k7::v%1").arg(i).toStdString()) : Json()}});
    }
    return rows;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bench::Arguments arguments(app.arguments());
    const int count = arguments.number(u"--rows"_s, 10000);
    const int runs = std::max(1, arguments.number(u"--runs"_s, 5));
    const QList<RowMap> rows = contacts(count);
    const auto test = TestContext::withConfig(KestrinSupabaseConfig{});
    CrmService &crm = *(*test)->crm;

    std::vector<double> csvMs, directMs, exportMs, exportStallMs;
    qint64 fileSize = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QString csv = contactfiles::csvExportText(rows);
        csvMs.push_back(bench::msSince(timer));
        if (csv.isEmpty())
            return 1;

        // Without the worker thread the window would stand still for all of this.
        timer.start();
        const QByteArray direct
            = XlsxTable::fromRows(u"Contacts"_s, contactfiles::exportColumns(), rows).toBytes();
        directMs.push_back(bench::msSince(timer));
        if (direct.isEmpty())
            return 1;

        const QString path = test->folder.filePath(QStringLiteral("bench-%1.xlsx").arg(run));
        test->fileDialogs->nextSavePaths.append(path);
        bench::StallMonitor stalls;
        stalls.start();
        timer.start();
        const Result<QString> exported = waitForTask(crm.exportExcel(rows), std::chrono::minutes(10));
        exportMs.push_back(bench::msSince(timer));
        exportStallMs.push_back(stalls.longest());
        if (exported.isFailed()) {
            std::fprintf(stderr, "the export failed: %s\n", qPrintable(exported.message()));
            return 1;
        }
        fileSize = QFileInfo(path).size();
        if (fileSize <= 0) {
            std::fprintf(stderr, "no file was written\n");
            return 1;
        }
    }

    const double baseline = median(csvMs);
    std::printf("%d rows, median of %d runs; baseline (CSV export text) %.1f ms\n", count, runs, baseline);
    std::printf(
        "Excel export (worker thread): wall %.1f ms = %.2f x baseline; longest stall %.1f ms = %.2f x "
        "baseline; file %lld bytes\n",
        median(exportMs), median(exportMs) / baseline, median(exportStallMs),
        median(exportStallMs) / baseline, static_cast<long long>(fileSize));
    std::printf("the same workbook built on the UI thread: %.1f ms = %.2f x baseline, all of it one stall\n",
                median(directMs), median(directMs) / baseline);
    return 0;
}
