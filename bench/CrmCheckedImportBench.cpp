// The checked CSV import against a private local stand-in with latency added to every response:
// a file of N rows of which a fifth are contacts the organisation already has (by e-mail, written
// in another case, or by phone, written another way). Measures the check that yields the check
// panel's dry-run line, then the import with each duplicate choice, each on a fresh organisation
// holding the same contacts. The baseline, measured in the same run against the same server, is
// the round trip of the smallest read; wall times are also printed as multiples of it.
//
//   CrmCheckedImportBench [--rows N] [--latencies 50]
#include "BenchStartUp.h"

#include "core/services/CrmService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Client.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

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

void runAt(int latencyMs, int rows)
{
    const auto backend = bench::startBackend(latencyMs);
    const QString text = fileText(rows);
    const QList<ContactField> fields{ContactField::DisplayName, ContactField::Phone, ContactField::Email};

    double baselineMs = 0;
    {
        const auto probe = bench::signedInOwner(*backend);
        baselineMs = bench::baselineRoundTrip(*(*probe)->client, probe->orgId, 21);
    }
    std::printf("latency %d ms, %d rows (%d known): baseline round trip %.1f ms\n", latencyMs, rows, rows / 5,
                baselineMs);

    for (const DuplicateChoice choice :
         {DuplicateChoice::Skip, DuplicateChoice::Fill, DuplicateChoice::Create}) {
        const auto owner = bench::signedInOwner(*backend);
        seedKnown(*backend, owner->orgId, rows);
        const long long before = bench::contactCount(*backend, owner->orgId);
        CrmService &crm = *(*owner)->crm;

        QElapsedTimer timer;
        timer.start();
        const Result<ImportCheck> check
            = waitForTask(crm.checkImport(text, u',', fields), std::chrono::minutes(30));
        const double checkMs = bench::msSince(timer);
        if (check.isFailed()) {
            std::fprintf(stderr, "check failed: %s\n", qPrintable(check.message()));
            std::exit(1);
        }
        const QString line = contactimport::dryRunLine(check.value(), choice, QLocale(QLocale::English));

        timer.restart();
        const Result<CheckedImportResult> outcome
            = waitForTask(crm.importChecked(check.value(), choice, u"bench.csv"_s), std::chrono::minutes(30));
        const double importMs = bench::msSince(timer);
        if (outcome.isFailed()) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(outcome.message()));
            std::exit(1);
        }
        const long long added = bench::contactCount(*backend, owner->orgId) - before;
        timer.restart();
        const Result<UndoOutcome> undone
            = waitForTask(crm.undoImport(outcome.value().jobId), std::chrono::minutes(30));
        const double undoMs = bench::msSince(timer);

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
    const bench::Arguments arguments(app.arguments());
    const int rows = arguments.number(u"--rows"_s, 10000);
    for (const int latency : arguments.numbers(u"--latencies"_s, {50}))
        runAt(latency, rows);
    return 0;
}
