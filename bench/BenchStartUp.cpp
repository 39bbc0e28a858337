/*
 * Gives the benchmarks their options, backends, signed-in contexts and timing figures. Wall times
 * come from a monotonic timer and CPU times from the calling thread's own clock, both as
 * fractional milliseconds. The stall monitor combines the two on every tick, so it has to be
 * started, ticked and stopped on the same thread, with an event loop running there in between.
 */
#include "BenchStartUp.h"

#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace bench {

Arguments::Arguments(QStringList arguments)
    : m_arguments(std::move(arguments))
{
}

std::optional<QString> Arguments::value(const QString &name) const
{
    const qsizetype at = m_arguments.lastIndexOf(name);
    // Index 0 is the program's own name and -1 means not found, so both count as absent, as does a
    // name with nothing after it.
    if (at < 1 || at + 1 >= m_arguments.size())
        return std::nullopt;
    return m_arguments[at + 1];
}

std::optional<int> Arguments::number(const QString &name) const
{
    const std::optional<QString> text = value(name);
    // Text that is not a number becomes 0, not the fallback, because toInt() returns 0 on failure.
    return text ? std::optional<int>(text->toInt()) : std::nullopt;
}

QList<int> Arguments::numbers(const QString &name, const QList<int> &fallback) const
{
    const std::optional<QString> text = value(name);
    if (!text)
        return fallback;
    QList<int> values;
    for (const QString &part : text->split(u','))
        values.append(part.toInt());
    return values;
}

std::unique_ptr<LocalBackend> startBackend(int latencyMs)
{
    LocalBackend::Options options;
    options.latencyMs = latencyMs;
    return LocalBackend::startPrivate(options);
}

std::unique_ptr<TestContext> signedInOwner(LocalBackend &backend)
{
    auto test = TestContext::forNewMember(backend);
    if (!test->signIn()) {
        std::fprintf(stderr, "sign-in failed\n");
        std::exit(1);
    }
    return test;
}

std::unique_ptr<TestContext> signedIn(const KestrinSupabaseConfig &config, const QString &email,
                                      const QString &password)
{
    auto test = TestContext::withConfig(config);
    if (!test->signIn(email, password))
        return nullptr;
    return test;
}

double baselineRoundTrip(supabase::Client &client, const QString &orgId, int trips)
{
    std::vector<double> times;
    for (int i = 0; i < trips; ++i) {
        auto query = client.from(u"biz_contacts"_s);
        query.select(u"id"_s).eq(u"org_id"_s, orgId).limit(1);
        QElapsedTimer trip;
        trip.start();
        waitForTask(query.execute());
        times.push_back(msSince(trip));
    }
    // Only the middle element has to be in its sorted place: index 20 of 41 trips, or the upper of
    // the two middle ones for an even count. `trips` must be at least 1.
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    return times[times.size() / 2];
}

long long contactCount(LocalBackend &backend, const QString &orgId)
{
    return backend.sql(u"select count(*) from public.biz_contacts where org_id = '"_s + orgId + u"'"_s)
        .toLongLong();
}

double msSince(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

StallMonitor::StallMonitor()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void StallMonitor::tick()
{
    const double now = msSince(m_clock);
    const double cpu = threadCpuMs();
    // Only the time beyond the interval counts as a stall: ticks at 10 ms and 15 ms leave a gap of
    // 3 ms.
    const double gap = now - m_last - intervalMs;
    if (gap > m_longest) {
        m_longest = gap;
        m_longestBusy = cpu - m_lastCpu;
    }
    // Tracked apart from the longest gap, since the tick with the most CPU time need not be the
    // one that came latest.
    m_busiest = std::max(m_busiest, cpu - m_lastCpu);
    m_last = now;
    m_lastCpu = cpu;
}

void StallMonitor::start()
{
    m_longest = m_longestBusy = m_busiest = 0;
    m_clock.start();
    // Tick times are measured from the restart of m_clock, so the first gap runs from this call.
    m_last = 0;
    m_lastCpu = threadCpuMs();
    m_timer.start();
}

double StallMonitor::longest() const
{
    return std::max(0.0, m_longest);
}

double StallMonitor::stop()
{
    // Work that blocks the event loop right up to this call has kept the timer from firing;
    // without this last tick its stall would be missed.
    tick();
    m_timer.stop();
    return std::max(0.0, m_longest);
}

} // namespace bench
