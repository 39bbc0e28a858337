// Two consoles of one organisation, signed in as two administrators, run a bounded script of
// reads and writes against a private stand-in whose access tokens live 60 seconds, so that
// each console refreshes its session many times while it works. Reports requests, failures by
// kind, forced sign-outs, duplicate rows and the process's memory at the start (after a
// warm-up round) and at the end.
//
// Usage: SoakBench [seconds]   (600 unless given). Exits 1 when a console was signed out or a
// row was written twice.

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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Resident and peak resident memory of this process in kB, from /proc/self/status.
std::pair<long, long> memoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long rss = 0;
    long peak = 0;
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmRSS:")
            rss = parts[1].toLong();
        else if (parts[0] == "VmHWM:")
            peak = parts[1].toLong();
    }
    return {rss, peak};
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

struct Console
{
    QString name;
    std::unique_ptr<TestContext> test;
    int signOuts = 0;
};

struct Tally
{
    long requests = 0;
    QMap<QString, long> failures; // by kind, with the step's name
    QStringList firstMessages; // the first few failure texts, to explain them

    void fail(const QString &step, const QString &kind, const QString &message)
    {
        ++failures[step + QStringLiteral(": ") + kind];
        if (firstMessages.size() < 5)
            firstMessages.append(step + QStringLiteral(": ") + message);
    }
};

// One step of the script: a read or a write of one console.
void runStep(Console &console, int step, int round, Tally &tally)
{
    AppContext &context = *console.test->context;
    const QString tag = console.name + QStringLiteral("-") + QString::number(round);
    ++tally.requests;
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
            waitForTask(context.kiosk->listKiosks());
            break;
        case 2:
            record(QStringLiteral("create template"),
                   waitForTask(context.cards->createTemplate(QStringLiteral("company"),
                                                             QStringLiteral("soak ") + tag)));
            break;
        case 3:
            waitForTask(context.cards->listAll());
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

// Rows written twice: titles and addresses are unique per console and round, and the policy
// has one row per organisation.
long countDuplicates(LocalBackend &backend, const QString &orgId)
{
    return backend
        .sql(QStringLiteral(
                 "select (select count(*) from (select title from public.biz_card_templates where org_id = "
                 "'%1' "
                 "group by title having count(*) > 1) t) + (select count(*) from (select title from "
                 "public.biz_event_cards where org_id = '%1' group by title having count(*) > 1) e) + "
                 "(select count(*) from (select email from public.biz_invites where org_id = '%1' "
                 "group by email having count(*) > 1) i) + (select greatest(count(*) - 1, 0) from "
                 "public.biz_org_publish_policy where org_id = '%1')")
                 .arg(orgId))
        .toLong();
}

void prune(LocalBackend &backend, const QString &orgId)
{
    backend.sql(QStringLiteral("delete from public.biz_card_templates where org_id = '%1'; "
                               "delete from public.biz_event_cards where org_id = '%1'; "
                               "delete from public.biz_invites where org_id = '%1'")
                    .arg(orgId));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;

    LocalBackend::Options options;
    options.jwtExpirySeconds = 60;
    auto backend = LocalBackend::startPrivate(options);
    const QString orgId = backend->createOrg(QStringLiteral("Soak"), supabase::Json{{"seat_limit", 100000}});

    std::vector<Console> consoles;
    consoles.reserve(2);
    for (const char *name : {"a", "b"}) {
        Console console;
        console.name = QString::fromLatin1(name);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("soak-") + console.name);
        backend->addMember(orgId, backend->createUser(email), QStringLiteral("admin"));
        console.test = TestContext::forBackend(*backend);
        if (!console.test->signIn(email)) {
            std::fprintf(stderr, "SoakBench: console %s could not sign in\n", name);
            return 2;
        }
        consoles.push_back(std::move(console));
    }
    for (Console &console : consoles) {
        int *signOuts = &console.signOuts;
        QObject::connect(&console.test->context->client->auth(), &supabase::Auth::stateChanged,
                         [signOuts](supabase::AuthEvent event) {
                             if (event == supabase::AuthEvent::SignedOut)
                                 ++*signOuts;
                         });
    }

    Tally warmUp;
    Tally tally;
    long duplicates = 0;
    int round = 0;
    // The script for `duration`, counted in `counts`.
    const auto runFor = [&](std::chrono::milliseconds duration, Tally &counts) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < duration.count()) {
            for (int step = 0; step < steps; ++step) {
                for (Console &console : consoles)
                    runStep(console, step, round, counts);
            }
            ++round;
            // The organisation's rows stay few, so that memory follows the consoles, not the data.
            if (round % pruneEvery == 0) {
                duplicates += countDuplicates(*backend, orgId);
                prune(*backend, orgId);
            }
        }
    };
    // A warm-up (a sixth of the run) before memory is first read: caches, connections, pools.
    runFor(std::chrono::seconds(seconds) / 6, warmUp);
    const auto [startRss, startPeak] = memoryKb();
    const int firstRound = round;
    runFor(std::chrono::seconds(seconds), tally);
    const auto [endRss, endPeak] = memoryKb();

    duplicates += countDuplicates(*backend, orgId);
    int signOuts = 0;
    for (const Console &console : consoles)
        signOuts += console.signOuts;
    long failures = 0;
    for (long count : std::as_const(tally.failures))
        failures += count;

    std::printf("soak: 2 consoles, one organisation, tokens of 60 s, %d s after a warm-up, %d rounds of %d "
                "steps each\n",
                seconds, round - firstRound, steps);
    std::printf("  requests (service calls): %ld\n", tally.requests);
    std::printf("  failures: %ld\n", failures);
    for (auto it = tally.failures.cbegin(); it != tally.failures.cend(); ++it)
        std::printf("    %s: %ld\n", qPrintable(it.key()), it.value());
    for (const QString &message : std::as_const(tally.firstMessages))
        std::printf("    e.g. %s\n", qPrintable(message));
    std::printf("  forced sign-outs: %d\n", signOuts);
    std::printf("  duplicate rows: %ld\n", duplicates);
    std::printf(
        "  memory (kB): resident %ld at start, %ld at end (%+.1f %%); peak %ld at start, %ld at end\n",
        startRss, endRss, startRss ? 100.0 * double(endRss - startRss) / double(startRss) : 0.0, startPeak,
        endPeak);
    const bool met = signOuts == 0 && duplicates == 0;
    std::printf("  goal: no forced sign-out, no duplicate: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
