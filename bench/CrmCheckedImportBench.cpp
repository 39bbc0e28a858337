// The checked CSV import against a private local stand-in with latency added to every response:
// a file of N rows of which a fifth are contacts the organisation already has (by e-mail, written
// in another case, or by phone, written another way). Measures the check that yields the check
// panel's dry-run line, then the import with each duplicate choice, each on a fresh organisation
// holding the same contacts. The baseline, measured in the same run against the same server, is
// the round trip of the smallest read; wall times are also printed as multiples of it.
//
//   CrmCheckedImportBench [--rows N] [--latencies 50]
#include "core/services/CrmService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Client.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<TestContext> signedInOwner(LocalBackend &backend)
{
    auto test = TestContext::forNewMember(backend);
    if (!test->signIn()) {
        std::fprintf(stderr, "sign-in failed\n");
        std::exit(1);
    }
    return test;
}

// Every fifth row of the file is known: half of those by e-mail, half by phone.
void seedKnown(LocalBackend &backend, const QString &orgId, int rows)
{
    backend.sql(u"insert into public.biz_contacts (org_id, source, display_name, email, phone) "
                "select '"_s
                + orgId
                + u"', 'kiosk', null, "
                  "case when i % 10 = 0 then 'person' || i || '@example.test' end, "
                  "case when i % 10 = 5 then '+4420' || lpad(i::text, 7, '0') end "
                  "from generate_series(0, "_s
                + QString::number(rows - 1) + u") i where i % 5 = 0"_s);
}

QString fileText(int rows)
{
    QString text = u"Name,Phone,Email\r\n"_s;
    for (int i = 0; i < rows; ++i) {
        // The known ones are written as people type them: another case, blanks in the phone.
        const QString email = i % 10 == 0 ? QStringLiteral("Person%1@Example.test").arg(i)
                                          : QStringLiteral("person%1@example.test").arg(i);
        const QString phone = QStringLiteral("+44 20 %1").arg(i, 7, 10, QLatin1Char('0'));
        text += QStringLiteral("\"Person %1, Jr.\",%2,%3\r\n").arg(i).arg(phone, email);
    }
    return text;
}

double msSince(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

long long contactCount(LocalBackend &backend, const QString &orgId)
{
    return backend.sql(u"select count(*) from public.biz_contacts where org_id = '"_s + orgId + u"'"_s)
        .toLongLong();
}

void runAt(int latencyMs, int rows)
{
    LocalBackend::Options options;
    options.latencyMs = latencyMs;
    const auto backend = LocalBackend::startPrivate(options);
    const QString text = fileText(rows);
    const QList<ContactField> fields{ContactField::DisplayName, ContactField::Phone, ContactField::Email};

    std::vector<double> trips;
    {
        const auto probe = signedInOwner(*backend);
        for (int i = 0; i < 21; ++i) {
            auto query = (*probe)->client->from(u"biz_contacts"_s);
            query.select(u"id"_s).eq(u"org_id"_s, probe->orgId).limit(1);
            QElapsedTimer trip;
            trip.start();
            waitForTask(query.execute());
            trips.push_back(msSince(trip));
        }
    }
    std::nth_element(trips.begin(), trips.begin() + static_cast<long>(trips.size() / 2), trips.end());
    const double baselineMs = trips[trips.size() / 2];
    std::printf("latency %d ms, %d rows (%d known): baseline round trip %.1f ms\n", latencyMs, rows, rows / 5,
                baselineMs);

    for (const DuplicateChoice choice :
         {DuplicateChoice::Skip, DuplicateChoice::Fill, DuplicateChoice::Create}) {
        const auto owner = signedInOwner(*backend);
        seedKnown(*backend, owner->orgId, rows);
        const long long before = contactCount(*backend, owner->orgId);
        CrmService &crm = *(*owner)->crm;

        QElapsedTimer timer;
        timer.start();
        const Result<ImportCheck> check
            = waitForTask(crm.checkImport(text, u',', fields), std::chrono::minutes(30));
        const double checkMs = msSince(timer);
        if (check.isFailed()) {
            std::fprintf(stderr, "check failed: %s\n", qPrintable(check.message()));
            std::exit(1);
        }
        const QString line = contactimport::dryRunLine(check.value(), choice, QLocale(QLocale::English));

        timer.restart();
        const Result<CheckedImportResult> outcome
            = waitForTask(crm.importChecked(check.value(), choice, u"bench.csv"_s), std::chrono::minutes(30));
        const double importMs = msSince(timer);
        if (outcome.isFailed()) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(outcome.message()));
            std::exit(1);
        }
        const long long added = contactCount(*backend, owner->orgId) - before;
        timer.restart();
        const Result<UndoOutcome> undone
            = waitForTask(crm.undoImport(outcome.value().jobId), std::chrono::minutes(30));
        const double undoMs = msSince(timer);

        std::printf(
            "  %-16s dry-run line \"%s\" in %.2f s (%.1f x baseline); import %.2f s (%.1f x baseline): "
            "%lld new, %lld filled, %lld skipped, %lld contacts added; undo %.2f s: %s\n",
            qPrintable(contactimport::choiceName(choice)), qPrintable(line), checkMs / 1e3,
            checkMs / baselineMs, importMs / 1e3, importMs / baselineMs, outcome.value().created,
            outcome.value().filled, outcome.value().skipped, added, undoMs / 1e3,
            undone.isDone() ? qPrintable(contactimport::undoneText(
                undone.value().removed, undone.value().kept, QLocale(QLocale::English)))
                            : qPrintable(undone.message()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 10000;
    QList<int> latencies{50};
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--rows"_s) {
            rows = arguments[i + 1].toInt();
        } else if (arguments[i] == u"--latencies"_s) {
            latencies.clear();
            for (const QString &value : arguments[i + 1].split(u','))
                latencies.append(value.toInt());
        }
    }
    for (const int latency : latencies)
        runAt(latency, rows);
    return 0;
}
