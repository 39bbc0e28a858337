// Two consoles of one organisation, each a process of its own signed in as one of two
// administrators, run a bounded script of reads and writes against a private stand-in whose
// access tokens live 60 seconds, so that each console refreshes its session many times while
// it works. Per console it reports HTTP requests, failures by kind, forced sign-outs, duplicate
// rows, and resident memory and glibc heap in use at the start (after a warm-up) and at the end.
//
// Usage: SoakBench [seconds]   (600 unless given). Exits 1 when a console failed a call, was
// signed out or wrote a row twice (memory is reported, not judged), 2 when it could not start.
// The consoles are this program again: SoakBench --console <name> <seconds> <email> <org id>,
// with KESTRIN_LOCAL_BACKEND naming the stand-in's folder. SOAK_CONSOLE_WRAPPER (e.g.
// "heaptrack" or "valgrind --leak-check=full") runs each console under a tool.

#include "core/services/AuthService.h"
#include "core/services/CardsService.h"
#include "core/services/KioskService.h"
#include "core/services/OrgService.h"
#include "core/services/PolicyService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Auth.h>
#include <supabase/Client.h>
#include <supabase/Diagnostics.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using supabase::Json;

namespace {

struct Memory
{
    long rssKb = 0; // resident now
    long peakKb = 0; // resident at most so far
    long heapKb = 0; // glibc heap in use (allocated and not freed), all arenas
};

// Resident memory from /proc/self/status beside the heap in use: RSS that rises while the heap
// in use stays flat is the allocator holding freed memory, not a leak.
Memory memoryNow()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "VmRSS:")
                memory.rssKb = parts[1].toLong();
            else if (parts[0] == "VmHWM:")
                memory.peakKb = parts[1].toLong();
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    memory.heapKb = static_cast<long>(heap.uordblks / 1024);
    return memory;
}

QString kindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::NotPermitted:
        return QStringLiteral("not permitted");
    case FailureKind::NotFound:
        return QStringLiteral("not found");
    case FailureKind::Conflict:
        return QStringLiteral("conflict");
    case FailureKind::InvalidInput:
        return QStringLiteral("invalid input");
    case FailureKind::Network:
        return QStringLiteral("network");
    case FailureKind::Cancelled:
        return QStringLiteral("cancelled");
    case FailureKind::Other:
        break;
    }
    return QStringLiteral("other");
}

struct Tally
{
    long calls = 0;
    QMap<QString, long> failures; // by kind, with the step's name
    QStringList firstMessages; // the first few failure texts, to explain them

    void fail(const QString &step, const QString &kind, const QString &message)
    {
        ++failures[step + QStringLiteral(": ") + kind];
        if (firstMessages.size() < 5)
            firstMessages.append(step + QStringLiteral(": ") + message);
    }
};

// One step of the script: a read or a write of the console.
void runStep(AppContext &context, const QString &name, int step, int round, Tally &tally)
{
    const QString tag = name + QStringLiteral("-") + QString::number(round);
    ++tally.calls;
    const auto record = [&](const QString &stepName, const auto &result) {
        if (result.isFailed())
            tally.fail(stepName, kindName(result.kind()), result.message());
    };
    try {
        switch (step) {
        case 0:
            waitForTask(context.org->refreshRoster());
            break;
        case 1:
            // What the Kiosk tab reads when it opens: the first page and the counts.
            waitForTask(context.kiosk->fleetPage(QString(), fleetview::Order::Newest, Json(), 100));
            waitForTask(context.kiosk->fleetCounts(QDateTime::currentDateTimeUtc()));
            break;
        case 2:
            record(QStringLiteral("create template"),
                   waitForTask(context.cards->createTemplate(QStringLiteral("company"),
                                                             QStringLiteral("soak ") + tag)));
            break;
        case 3:
            // What the Cards tab reads when it opens: each list's first page and its count.
            for (const CardList list : {CardList::Templates, CardList::EventCards, CardList::Assignments}) {
                waitForTask(context.cards->listPage(list, Json(), 100));
                waitForTask(context.cards->listCount(list));
            }
            break;
        case 4:
            record(QStringLiteral("save org policy"),
                   waitForTask(context.policy->upsertOrgPolicy(24 + round % 100, 12)));
            break;
        case 5:
            waitForTask(context.policy->loadOrgPolicy());
            break;
        case 6:
            record(QStringLiteral("invite"),
                   waitForTask(context.org->createInvite(QStringLiteral("soak-") + tag
                                                             + QStringLiteral("@example.test"),
                                                         QStringLiteral("employee"))));
            break;
        default:
            record(QStringLiteral("create event card"),
                   waitForTask(context.cards->createEventCard(QStringLiteral("soak ") + tag)));
            break;
        }
    } catch (const std::exception &error) {
        const Failure failure = Failure::fromException(error);
        tally.fail(QStringLiteral("read %1").arg(step), kindName(failure.kind), failure.message);
    }
}

constexpr int steps = 8;
constexpr int pruneEvery = 25;

// Rows of console `name` written twice: its titles and addresses are unique per round.
long countDuplicates(LocalBackend &backend, const QString &orgId, const QString &name)
{
    return backend
        .sql(QStringLiteral(
                 "select (select count(*) from (select title from public.biz_card_templates where org_id = "
                 "'%1' and title like 'soak %2-%' group by title having count(*) > 1) t) + (select count(*) "
                 "from (select title from public.biz_event_cards where org_id = '%1' and title like 'soak "
                 "%2-%' group by title having count(*) > 1) e) + (select count(*) from (select email from "
                 "public.biz_invites where org_id = '%1' and email like 'soak-%2-%' group by email having "
                 "count(*) > 1) i)")
                 .arg(orgId, name))
        .toLong();
}

// Only the console's own rows: the other console may be between a write and its check.
void prune(LocalBackend &backend, const QString &orgId, const QString &name)
{
    backend.sql(
        QStringLiteral("delete from public.biz_card_templates where org_id = '%1' and title like 'soak "
                       "%2-%'; delete from public.biz_event_cards where org_id = '%1' and title like "
                       "'soak %2-%'; delete from public.biz_invites where org_id = '%1' and email like "
                       "'soak-%2-%'")
            .arg(orgId, name));
}

Json memoryJson(const Memory &memory, double seconds)
{
    return Json{{"s", seconds}, {"rss", memory.rssKb}, {"peak", memory.peakKb}, {"heap", memory.heapKb}};
}

// One console: signs in, runs the script for a warm-up and then for `seconds`, and prints its
// figures as one JSON line "soak-result {...}" on standard output.
int runConsole(const QString &name, int seconds, const QString &email, const QString &orgId)
{
    LocalBackend backend = LocalBackend::shared();
    auto test = TestContext::forBackend(backend);
    if (!test->signIn(email)) {
        std::fprintf(stderr, "SoakBench: console %s could not sign in\n", qPrintable(name));
        return 2;
    }
    AppContext &context = *test->context;
    int signOuts = 0;
    QObject::connect(&context.client->auth(), &supabase::Auth::stateChanged,
                     [&signOuts](supabase::AuthEvent event) {
                         if (event == supabase::AuthEvent::SignedOut)
                             ++signOuts;
                     });

    long duplicates = 0;
    int round = 0;
    QElapsedTimer sinceStart;
    Json samples = Json::array();
    // The script for `duration`, counted in `counts`; memory sampled every `sampleEvery`.
    const auto runFor
        = [&](std::chrono::milliseconds duration, Tally &counts, std::chrono::milliseconds sampleEvery) {
              QElapsedTimer clock;
              clock.start();
              qint64 nextSample = sampleEvery.count();
              while (clock.elapsed() < duration.count()) {
                  for (int step = 0; step < steps; ++step)
                      runStep(context, name, step, round, counts);
                  ++round;
                  // The organisation's rows stay few, so that memory follows the console, not the data.
                  if (round % pruneEvery == 0) {
                      duplicates += countDuplicates(backend, orgId, name);
                      prune(backend, orgId, name);
                  }
                  if (sampleEvery.count() > 0 && clock.elapsed() >= nextSample) {
                      samples.push_back(memoryJson(memoryNow(), double(sinceStart.elapsed()) / 1000.0));
                      nextSample += sampleEvery.count();
                  }
              }
          };
    Tally warmUp;
    Tally tally;
    // A warm-up (a sixth of the run) before memory is first read: caches, connections, pools.
    sinceStart.start();
    runFor(std::chrono::seconds(seconds) / 6, warmUp, std::chrono::milliseconds::zero());
    const Memory start = memoryNow();
    const double startSeconds = double(sinceStart.elapsed()) / 1000.0;
    const quint64 startRequests = supabase::requestsSent();
    const int firstRound = round;
    runFor(std::chrono::seconds(seconds), tally, std::chrono::seconds(seconds) / 10);
    const Memory end = memoryNow();
    const quint64 requests = supabase::requestsSent() - startRequests;
    duplicates += countDuplicates(backend, orgId, name);

    Json failures = Json::object();
    for (auto it = tally.failures.cbegin(); it != tally.failures.cend(); ++it)
        failures[it.key().toStdString()] = it.value();
    Json examples = Json::array();
    for (const QString &message : std::as_const(tally.firstMessages))
        examples.push_back(message.toStdString());
    const Json result{{"rounds", round - firstRound},
                      {"calls", tally.calls},
                      {"requests", requests},
                      {"failures", failures},
                      {"examples", examples},
                      {"signOuts", signOuts},
                      {"duplicates", duplicates},
                      {"start", memoryJson(start, startSeconds)},
                      {"end", memoryJson(end, double(sinceStart.elapsed()) / 1000.0)},
                      {"samples", samples}};
    std::printf("soak-result %s\n", result.dump().c_str());
    std::fflush(stdout);
    return 0;
}

double change(long from, long to)
{
    return from ? 100.0 * double(to - from) / double(from) : 0.0;
}

// The figures of one console as its process printed them; null when it printed none.
Json resultOf(QProcess &process)
{
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("soak-result "))
            return Json::parse(line.mid(12).toStdString(), nullptr, false);
    }
    return nullptr;
}

int runParent(int seconds)
{
    LocalBackend::Options options;
    options.jwtExpirySeconds = 60;
    auto backend = LocalBackend::startPrivate(options);
    const QString orgId = backend->createOrg(QStringLiteral("Soak"), Json{{"seat_limit", 100000}});

    const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
    std::vector<std::unique_ptr<QProcess>> consoles;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRIN_LOCAL_BACKEND"), backend->folder());
    QStringList wrapper = QProcess::splitCommand(qEnvironmentVariable("SOAK_CONSOLE_WRAPPER"));
    for (const QString &name : names) {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("soak-") + name);
        backend->addMember(orgId, backend->createUser(email), QStringLiteral("admin"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = wrapper;
        arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--console") << name
                  << QString::number(seconds) << email << orgId;
        process->start(arguments.takeFirst(), arguments);
        if (!process->waitForStarted()) {
            std::fprintf(stderr, "SoakBench: console %s did not start\n", qPrintable(name));
            return 2;
        }
        consoles.push_back(std::move(process));
    }
    // The run, its warm-up and sign-in; generously, since a tool may slow the consoles down.
    const int limitMs = (seconds + seconds / 6) * 1000 * 3 + 120000;
    std::vector<Json> results;
    for (std::size_t i = 0; i < consoles.size(); ++i) {
        QProcess &process = *consoles[i];
        if (!process.waitForFinished(limitMs))
            process.kill();
        process.waitForFinished();
        results.push_back(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
                              ? resultOf(process)
                              : Json(nullptr));
    }
    const long policyRows
        = backend
              ->sql(QStringLiteral("select count(*) from public.biz_org_publish_policy where "
                                   "org_id = '%1'")
                        .arg(orgId))
              .toLong();

    std::printf("soak: 2 console processes, one organisation, tokens of 60 s, %d s after a warm-up of %d s\n",
                seconds, seconds / 6);
    bool met = policyRows <= 1;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Json &result = results[i];
        const QString &name = names[int(i)];
        if (!result.is_object()) {
            std::printf("  console %s: ended without figures (exit code %d)\n", qPrintable(name),
                        consoles[i]->exitCode());
            met = false;
            continue;
        }
        long failures = 0;
        for (const auto &[kind, count] : result["failures"].items())
            failures += count.get<long>();
        const Json &start = result["start"];
        const Json &end = result["end"];
        std::printf("  console %s: %d rounds of %d steps, %ld service calls, %llu HTTP requests\n",
                    qPrintable(name), result["rounds"].get<int>(), steps, result["calls"].get<long>(),
                    result["requests"].get<unsigned long long>());
        std::printf("    failures: %ld\n", failures);
        for (const auto &[kind, count] : result["failures"].items())
            std::printf("      %s: %ld\n", kind.c_str(), count.get<long>());
        for (const auto &example : result["examples"])
            std::printf("      e.g. %s\n", example.get<std::string>().c_str());
        std::printf("    forced sign-outs: %d\n", result["signOuts"].get<int>());
        std::printf("    duplicate rows: %ld\n", result["duplicates"].get<long>());
        std::printf("    resident (kB): %ld at start, %ld at end (%+.1f %%), peak %ld\n",
                    start["rss"].get<long>(), end["rss"].get<long>(),
                    change(start["rss"].get<long>(), end["rss"].get<long>()), end["peak"].get<long>());
        std::printf("    heap in use (kB): %ld at start, %ld at end (%+.1f %%)\n", start["heap"].get<long>(),
                    end["heap"].get<long>(), change(start["heap"].get<long>(), end["heap"].get<long>()));
        std::printf("    samples (s: resident/heap kB):");
        for (const auto &sample : result["samples"])
            std::printf(" %.0f: %ld/%ld", sample["s"].get<double>(), sample["rss"].get<long>(),
                        sample["heap"].get<long>());
        std::printf("\n");
        met = met && failures == 0 && result["signOuts"].get<int>() == 0
            && result["duplicates"].get<long>() == 0;
    }
    std::printf("  organisation policy rows: %ld (one expected)\n", policyRows);
    std::printf("  goal: no failure, no forced sign-out, no duplicate: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 6 && arguments[1] == QLatin1String("--console"))
        return runConsole(arguments[2], arguments[3].toInt(), arguments[4], arguments[5]);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    return runParent(seconds);
}
