// Kiosk bin ingest and CSV import of CrmService against a private local stand-in, once without
// added latency and once with 20 ms added to every response. For each: wall time, the requests
// the client sent (the network replies it made), the client's
// own main-thread CPU time per line, and the longest stall of the event loop while the work
// ran. The baseline, measured in the same run against the same server, is the round trip of
// the smallest read; wall time per line is printed as a multiple of it.
//
//   CrmImportBench [--lines N] [--latencies 0,20]     (defaults: 10000 lines, 0 and 20 ms)
#include "services/CrmService.h"
#include "services/OrgService.h"
#include "support/LocalBackend.h"
#include "support/TaskWait.h"
#include "support/TestContext.h"

#include <supabase/Client.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ticks every few milliseconds on the UI thread; the longest gap beyond the interval is the
// longest time the event loop was kept from running. The UI thread's CPU time over each gap
// tells a stall of our own (busy) from one where the machine ran something else.
class StallMonitor
{
public:
    StallMonitor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            const double stall = now - m_last - intervalMs;
            if (stall > m_longest) {
                m_longest = stall;
                m_longestBusy = cpu - m_lastCpu;
            }
            m_busiest = std::max(m_busiest, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_longest = m_longestBusy = m_busiest = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest() const { return std::max(0.0, m_longest); }
    double longestBusy() const { return m_longestBusy; } // CPU time within the longest stall
    double busiest() const { return m_busiest; } // most CPU time between two ticks

private:
    static constexpr int intervalMs = 2;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_lastCpu = 0;
    double m_longest = 0;
    double m_longestBusy = 0;
    double m_busiest = 0;
};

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

template <typename Work> Figures measure(Work work)
{
    const long long before = requestCounter->replies();
    StallMonitor stalls;
    stalls.start();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = threadCpuMs();
    work();
    Figures figures;
    figures.cpuMs = threadCpuMs() - cpuBefore;
    figures.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    stalls.stop();
    figures.stallMs = stalls.longest();
    figures.stallBusyMs = stalls.longestBusy();
    figures.busiestMs = stalls.busiest();
    figures.requests = requestCounter->replies() - before;
    return figures;
}

QByteArray kioskLines(int count)
{
    // Half the lines name their visitor (two answers each, so the second is an update); the
    // other half are anonymous answers.
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            const int visitor = i / 4;
            const bool second = (i / 2) % 2 == 1;
            text += QStringLiteral(
                        "{\"origin_user\":\"visitor-%1\",\"kiosk_id\":\"kiosk-7\",\"session_id\":\"s-%1\","
                        "\"answer\":{\"id\":\"%2\",\"field\":\"%3\",\"value\":\"%4\",\"bin\":\"mailing\"}}\n")
                        .arg(visitor)
                        .arg(second ? u"q-email"_s : u"q-name"_s, second ? u"email"_s : u"display_name"_s,
                             second ? QStringLiteral("visitor%1@example.test").arg(visitor)
                                    : QStringLiteral("Visitor %1").arg(visitor))
                        .toUtf8();
        } else {
            text += QStringLiteral(
                        "{\"kiosk_id\":\"kiosk-7\",\"session_id\":\"anon-%1\","
                        "\"answer\":{\"id\":\"q-phone\",\"phone\":\"+1555%2\",\"bin\":\"waitlist\"}}\n")
                        .arg(i)
                        .arg(i, 7, 10, QLatin1Char('0'))
                        .toUtf8();
        }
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

void report(const char *operation, int latencyMs, int lines, long long expectedRequests, double baselineMs,
            const Figures &figures)
{
    const double perLine = figures.wallMs / lines;
    std::printf(
        "%-10s latency %2d ms, %d lines: wall %.1f s; requests %lld (expected %lld); "
        "%.2f ms a line = %.2f x baseline; client CPU %.3f ms a line; "
        "beyond the round trips %.3f ms a line; longest stall %.1f ms (UI thread busy %.1f ms of it); "
        "longest busy stretch %.1f ms\n",
        operation, latencyMs, lines, figures.wallMs / 1e3, figures.requests, expectedRequests, perLine,
        perLine / baselineMs, figures.cpuMs / lines,
        (figures.wallMs - static_cast<double>(figures.requests) * baselineMs) / lines, figures.stallMs,
        figures.stallBusyMs, figures.busiestMs);
    std::fflush(stdout);
}

void runAt(int latencyMs, int lines)
{
    LocalBackend::Options options;
    options.latencyMs = latencyMs;
    const auto backend = LocalBackend::startPrivate(options);
    const QString email = LocalBackend::uniqueEmail(u"bench"_s);
    const QString userId = backend->createUser(email);
    const QString orgId = backend->createOrg(u"Bench"_s);
    backend->addMember(orgId, userId, u"owner"_s);
    const auto test = TestContext::forBackend(*backend);
    if (!test->signIn(email) || (*test)->org->activeOrgId() != orgId) {
        std::fprintf(stderr, "sign-in failed\n");
        std::exit(1);
    }
    CrmService &crm = *(*test)->crm;
    supabase::Client &client = *(*test)->client;

    // Baseline: the median round trip of the smallest read.
    std::vector<double> trips;
    const long long repliesBefore = requestCounter->replies();
    for (int i = 0; i < 41; ++i) {
        auto query = client.from(u"biz_contacts"_s);
        query.select(u"id"_s).eq(u"org_id"_s, orgId).limit(1);
        QElapsedTimer trip;
        trip.start();
        waitForTask(query.execute());
        trips.push_back(static_cast<double>(trip.nsecsElapsed()) / 1e6);
    }
    std::nth_element(trips.begin(), trips.begin() + static_cast<long>(trips.size() / 2), trips.end());
    const double baselineMs = trips[trips.size() / 2];
    if (requestCounter->replies() - repliesBefore != 41) {
        std::fprintf(stderr, "the request counter saw %lld of 41 requests\n",
                     requestCounter->replies() - repliesBefore);
        std::exit(1);
    }
    std::printf("latency %d ms: baseline round trip %.2f ms\n", latencyMs, baselineMs);

    const QByteArray bins = kioskLines(lines);
    qint64 progressCalls = 0;
    IngestResult result;
    const Figures ingest = measure([&] {
        result = waitForTask(
            crm.ingestJsonlFiles({{u"bench.jsonl"_s, bins}}, [&](qint64, qint64) { ++progressCalls; }),
            std::chrono::hours(2));
    });
    if (result.imported != lines || progressCalls != lines + 1) {
        std::fprintf(stderr, "ingest: %s\n", qPrintable(result.message));
        std::exit(1);
    }
    // Lines with a visitor: lookup and write; the others: one insert; then the job record.
    report("ingest", latencyMs, lines, (lines + 1) / 2 * 2 + lines / 2 + 1, baselineMs, ingest);

    const QString csv = csvRows(lines);
    ActionResult status = ActionResult::done();
    const Figures import = measure(
        [&] { status = waitForTask(crm.importCsvText(csv, [](qint64, qint64) {}), std::chrono::hours(2)); });
    if (status.isFailed()) {
        std::fprintf(stderr, "import: %s\n", qPrintable(status.message()));
        std::exit(1);
    }
    report("csv import", latencyMs, lines, lines + 1, baselineMs, import);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RequestCounter counter;
    requestCounter = &counter;
    app.installEventFilter(&counter);
    int lines = 10000;
    QList<int> latencies{0, 20};
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--lines"_s) {
            lines = arguments[i + 1].toInt();
        } else if (arguments[i] == u"--latencies"_s) {
            latencies.clear();
            for (const QString &value : arguments[i + 1].split(u','))
                latencies.append(value.toInt());
        }
    }
    for (const int latency : latencies)
        runAt(latency, lines);
    return 0;
}
