// Kiosk bin ingest and CSV import of CrmService against a private local stand-in with a given
// latency added to every response: the batched operations beside the line-by-line reference,
// each on its own organisation of the same server in the same run. For each: wall time, the
// requests the client sent (counted from its own network replies), the client's main-thread
// CPU time per line, the longest stall of the event loop and the longest wait between two
// progress reports. The baseline, measured in the same run against the same server, is the
// round trip of the smallest read; wall time per line is printed as a multiple of it.
//
//   CrmImportBench [--lines N] [--latencies 0,50] [--reference-lines M]
//     defaults: 10000 lines, latencies 0 and 50 ms, the reference on as many lines as the
//     batched run (a smaller M shortens a run at high latency: the reference takes one or two
//     round trips a line).
#include "BenchStartUp.h"

#include "core/services/CrmService.h"
#include "core/services/OrgService.h"
#include "testlib/CrmReference.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Client.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The summary line of an ingest, or why it was refused.
QString summary(const Result<IngestResult> &result)
{
    return result.isDone() ? result.value().message : result.message();
}

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    double stallMs = 0;
    double stallBusyMs = 0;
    double busiestMs = 0;
    long long requests = 0;
};

// Counts the requests the client sends: every request is a QNetworkReply, and every reply
// receives events on the UI thread from the start; each reply object is counted once.
class RequestCounter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ChildAdded && event->type() != QEvent::ChildRemoved
            && watched->inherits("QNetworkReply") && !m_live.contains(watched)) {
            m_live.insert(watched);
            ++m_replies;
            connect(watched, &QObject::destroyed, this, [this, watched] { m_live.remove(watched); });
        }
        return false;
    }
    long long replies() const { return m_replies; }

private:
    QSet<QObject *> m_live;
    long long m_replies = 0;
};

RequestCounter *requestCounter = nullptr;

// The longest wait between two progress reports while an operation runs.
class ProgressWatch
{
public:
    ProgressCallback callback()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_calls = 0;
        return [this](qint64, qint64) {
            const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++m_calls;
        };
    }
    double longestGapMs() const { return m_longest; }
    long long calls() const { return m_calls; }

private:
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
    long long m_calls = 0;
};

template <typename Work> Figures measure(Work work)
{
    const long long before = requestCounter->replies();
    bench::StallMonitor stalls;
    stalls.start();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = bench::threadCpuMs();
    work();
    Figures figures;
    figures.cpuMs = bench::threadCpuMs() - cpuBefore;
    figures.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    stalls.stop();
    figures.stallMs = stalls.longest();
    figures.stallBusyMs = stalls.longestBusy();
    figures.busiestMs = stalls.busiest();
    figures.requests = requestCounter->replies() - before;
    return figures;
}

QByteArray binLine(const QString &text)
{
    return text.toUtf8() + '\n';
}

// A day of kiosk answers: half the lines come from visitors who give four answers each (name,
// e-mail, phone, offers consent), spread over the file so that one visitor's lines fall into
// different batches; the other half are anonymous answers. Every 97th line repeats the line
// before it and every 211th line is broken.
QByteArray kioskLines(int count)
{
    const int visitors = std::max(1, count / 8);
    QByteArray text;
    QString previous;
    for (int i = 0; i < count; ++i) {
        QString line;
        if (i % 211 == 210) {
            line = QStringLiteral("{\"origin_user\":\"visitor-%1\",\"answer\":{\"id\":").arg(i);
        } else if (i % 97 == 96 && !previous.isEmpty()) {
            line = previous;
        } else if (i % 2 == 0) {
            const int k = i / 2;
            const int visitor = k % visitors;
            const int question = (k / visitors) % 4;
            QString answer;
            switch (question) {
            case 0:
                answer
                    = QStringLiteral("{\"id\":\"q-name\",\"field\":\"display_name\",\"value\":\"Visitor %1\","
                                     "\"bin\":\"mailing\"}")
                          .arg(visitor);
                break;
            case 1:
                answer = QStringLiteral(
                             "{\"id\":\"q-email\",\"field\":\"email\",\"value\":\"visitor%1@example.test\","
                             "\"bin\":\"mailing\"}")
                             .arg(visitor);
                break;
            case 2:
                answer = QStringLiteral("{\"id\":\"q-phone\",\"phone\":\"+1555%1\",\"bin\":\"waitlist\"}")
                             .arg(visitor, 7, 10, QLatin1Char('0'));
                break;
            default:
                answer = QStringLiteral("{\"id\":\"q-offers\",\"kind\":\"consent_offers\",\"granted\":%1}")
                             .arg(visitor % 3 == 0 ? u"true"_s : u"false"_s);
                break;
            }
            line = QStringLiteral(
                       "{\"origin_user\":\"visitor-%1\",\"kiosk_id\":\"kiosk-%2\",\"session_id\":\"s-%1\","
                       "\"answer\":%3}")
                       .arg(visitor)
                       .arg(visitor % 3)
                       .arg(answer);
        } else {
            line = QStringLiteral(
                       "{\"kiosk_id\":\"kiosk-7\",\"session_id\":\"anon-%1\","
                       "\"answer\":{\"id\":\"q-phone\",\"phone\":\"+1555%2\",\"bin\":\"waitlist\"}}")
                       .arg(i)
                       .arg(i, 7, 10, QLatin1Char('0'));
        }
        text += binLine(line);
        previous = line;
    }
    return text;
}

QString csvRows(int count)
{
    QString text = u"Name,Phone,Email\r\n"_s;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\"Contact %1, Jr.\",+44 20 7946 %2,contact%1@example.test\r\n")
                    .arg(i)
                    .arg(i % 10000, 4, 10, QLatin1Char('0'));
    return text;
}

long long batches(int lines)
{
    return (lines + 499) / 500;
}

void report(const char *operation, int lines, double baselineMs, const Figures &figures,
            const ProgressWatch &progress)
{
    const double perLine = figures.wallMs / lines;
    std::printf("  %-26s %5d lines: wall %7.1f s; requests %6lld; %.2f ms a line = %.3f x baseline; "
                "client CPU %.3f ms a line; longest stall %.1f ms (UI thread busy %.1f ms of it); "
                "longest busy stretch %.1f ms; progress reports %lld, longest gap %.0f ms\n",
                operation, lines, figures.wallMs / 1e3, figures.requests, perLine, perLine / baselineMs,
                figures.cpuMs / lines, figures.stallMs, figures.stallBusyMs, figures.busiestMs,
                progress.calls(), progress.longestGapMs());
    std::fflush(stdout);
}

void goal(const char *operation, const Figures &figures, long long maxRequests, double maxWallMs,
          double maxStallMs)
{
    const bool wall = figures.wallMs < maxWallMs;
    const bool requests = figures.requests <= maxRequests;
    const bool stall = figures.stallMs <= maxStallMs;
    std::printf("  goal %-10s wall %.1f s < %.0f s: %s; requests %lld <= %lld: %s; longest stall %.1f ms <= "
                "%.0f ms: %s\n",
                operation, figures.wallMs / 1e3, maxWallMs / 1e3, wall ? "met" : "MISSED", figures.requests,
                maxRequests, requests ? "met" : "MISSED", figures.stallMs, maxStallMs,
                stall ? "met" : "MISSED");
    std::fflush(stdout);
}

void runAt(int latencyMs, int lines, int referenceLines)
{
    const auto backend = bench::startBackend(latencyMs);
    const auto batched = bench::signedInOwner(*backend);
    const auto reference = bench::signedInOwner(*backend);

    // Baseline: the median round trip of the smallest read.
    const long long repliesBefore = requestCounter->replies();
    const double baselineMs = bench::baselineRoundTrip(*(*batched)->client, batched->orgId, 41);
    if (requestCounter->replies() - repliesBefore != 41) {
        std::fprintf(stderr, "the request counter saw %lld of 41 requests\n",
                     requestCounter->replies() - repliesBefore);
        std::exit(1);
    }
    std::printf("latency %d ms: baseline round trip %.2f ms\n", latencyMs, baselineMs);

    // Ingest.
    ProgressWatch progress;
    QString fast;
    const QByteArray bins = kioskLines(lines);
    const Figures ingest = measure([&] {
        fast = summary(
            waitForTask((*batched)->crm->ingestJsonlFiles({{u"bench.jsonl"_s, bins}}, progress.callback()),
                        std::chrono::hours(2)));
    });
    report("ingest, batched", lines, baselineMs, ingest, progress);
    QString slow;
    const QByteArray referenceBins = kioskLines(referenceLines);
    const Figures ingestReference = measure([&] {
        slow = summary(waitForTask(
            crmreference::ingestJsonlFilesLineByLine(
                reference->context.get(), {{u"bench.jsonl"_s, referenceBins}}, progress.callback()),
            std::chrono::hours(2)));
    });
    report("ingest, line by line", referenceLines, baselineMs, ingestReference, progress);
    std::printf("  ingest results: batched \"%s\" (%lld contacts); line by line \"%s\" (%lld contacts)\n",
                qPrintable(fast), bench::contactCount(*backend, batched->orgId), qPrintable(slow),
                bench::contactCount(*backend, reference->orgId));
    goal("ingest", ingest, 3 * batches(lines) + 5, 10000, 50);

    // CSV import.
    const long long batchedBefore = bench::contactCount(*backend, batched->orgId);
    const long long referenceBefore = bench::contactCount(*backend, reference->orgId);
    Result<> fastImport = Result<>::done();
    const QString csv = csvRows(lines);
    const Figures import = measure([&] {
        fastImport
            = waitForTask((*batched)->crm->importCsvText(csv, progress.callback()), std::chrono::hours(2));
    });
    report("csv import, batched", lines, baselineMs, import, progress);
    Result<> slowImport = Result<>::done();
    const QString referenceCsv = csvRows(referenceLines);
    const Figures importReference = measure([&] {
        slowImport = waitForTask(
            crmreference::importCsvTextRowByRow(reference->context.get(), referenceCsv, progress.callback()),
            std::chrono::hours(2));
    });
    report("csv import, row by row", referenceLines, baselineMs, importReference, progress);
    std::printf("  import results: batched %s (%lld contacts added); row by row %s (%lld contacts added)\n",
                fastImport.isDone() ? "done" : qPrintable(fastImport.message()),
                bench::contactCount(*backend, batched->orgId) - batchedBefore,
                slowImport.isDone() ? "done" : qPrintable(slowImport.message()),
                bench::contactCount(*backend, reference->orgId) - referenceBefore);
    goal("csv import", import, batches(lines) + 5, 10000, 50);
    std::printf(
        "  same contact times: %s of %lld batched contacts share their created_at with another\n",
        qPrintable(backend->sql(u"select count(*) - count(distinct created_at) from public.biz_contacts "
                                "where org_id = '"_s
                                + batched->orgId + u"'"_s)),
        bench::contactCount(*backend, batched->orgId));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RequestCounter counter;
    requestCounter = &counter;
    app.installEventFilter(&counter);
    const bench::Arguments arguments(app.arguments());
    const int lines = arguments.number(u"--lines"_s, 10000);
    const int referenceLines = arguments.number(u"--reference-lines"_s, lines);
    for (const int latency : arguments.numbers(u"--latencies"_s, {0, 50}))
        runAt(latency, lines, referenceLines);
    return 0;
}
