#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class LocalBackend;
struct TestContext;
struct KestrinSupabaseConfig;
namespace supabase {
class Client;
}

// What the benchmarks share to get going: their "--name value" options, a private stand-in with
// latency added, a signed-in owner with an organisation, the baseline round trip, and the clocks
// they read their figures from.
namespace bench {

// A bench's "--name value" options; an option given twice counts as given the last time.
class Arguments
{
public:
    explicit Arguments(QStringList arguments);

    std::optional<int> number(const QString &name) const;
    int number(const QString &name, int fallback) const { return number(name).value_or(fallback); }
    // A comma-separated list ("--latencies 0,50").
    QList<int> numbers(const QString &name, const QList<int> &fallback) const;

private:
    std::optional<QString> value(const QString &name) const;

    QStringList m_arguments;
};

// A private stand-in that adds `latencyMs` to every response.
std::unique_ptr<LocalBackend> startBackend(int latencyMs);

// An owner signed in to a fresh organisation of their own, which is the active one. A failed
// sign-in ends the bench.
std::unique_ptr<TestContext> signedInOwner(LocalBackend &backend);

// `email` signed in through `config`; nothing when the sign-in fails.
std::unique_ptr<TestContext> signedIn(const KestrinSupabaseConfig &config, const QString &email,
                                      const QString &password);

// The median round trip of the smallest read (one contact id of `orgId`) over `trips` reads: the
// baseline the figures are set against.
double baselineRoundTrip(supabase::Client &client, const QString &orgId, int trips);

long long contactCount(LocalBackend &backend, const QString &orgId);

double msSince(const QElapsedTimer &timer);

// The CPU time the calling thread has used, in milliseconds.
double threadCpuMs();

// Ticks every 2 ms on the UI thread; the longest gap beyond the interval is the longest time the
// event loop was kept from running. The UI thread's CPU time over each gap tells a stall of our
// own (busy) from one where the machine ran something else.
class StallMonitor
{
public:
    StallMonitor();
    void start();
    // The longest gap between two ticks so far.
    double longest() const;
    // The UI thread's CPU time within the longest gap.
    double longestBusy() const { return m_longestBusy; }
    // The most CPU time the UI thread used between two ticks.
    double busiest() const { return m_busiest; }
    // Also counts the time since the last tick (a stall still under way), and stops.
    double stop();

private:
    void tick();

    static constexpr int intervalMs = 2;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_lastCpu = 0;
    double m_longest = 0;
    double m_longestBusy = 0;
    double m_busiest = 0;
};

} // namespace bench
