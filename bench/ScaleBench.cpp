// The console's nine tabs on a large organisation beside the small demo organisation, at 0 and
// 50 ms added latency. A private stand-in is seeded with the demo data and ScaleFixture.sql
// (2,000 members, 1,000 kiosks, 100,000 contacts, ...); for each latency and organisation a
// console process of its own signs in as owner@kestrin.demo, makes the organisation the active
// one, opens the tabs in rail order and reports for each:
//   first rows  from opening the tab to the first paint of one of its rows (list rows, a view
//               with rows, the filled member drop-down; for Billing the tab's first paint)
//   stall       the longest time the window's event loop was kept from running while the tab
//               opened and its loads landed (a 2 ms timer measuring its own lateness)
//   peak        the process's peak resident memory (VmHWM) once the tab has settled, and the
//               growth of its resident memory over the tab
// A tab has settled when its first rows are painted and no request has been in flight for
// 750 ms. Peak memory is per process, hence one process per organisation. The segment counts
// the Segments tab shows are compared with a count in SQL over all the organisation's rows.
// The screens are watched from outside (paint events and the widget tree); they have no hooks.
//
//   cmake --build --preset ci --target ScaleBench && build/ci/bench/ScaleBench [--latencies 0,50]
//   (QT_QPA_PLATFORM is offscreen without a display; a run on main's lists takes many minutes)
//
// One console run per organisation and latency, so the figures are single samples: rerun for a
// second look. Measure an optimised build for figures worth comparing.
#include "BenchStartUp.h"

#include "core/config/KestrinSupabaseConfig.h"
#include "core/services/OrgService.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/TabScreens.h"
#include "gui/startup/KestrinApp.h"
#include "testlib/TestContext.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString demoOrg = u"a0000000-0000-4000-8000-00000000000a"_s;
const QString scaleOrg = u"5ca1e000-0000-4000-8000-000000000001"_s;
const QString ownerEmail = u"owner@kestrin.demo"_s;
const QString ownerPassword = u"kestrin-demo"_s;

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "ScaleBench: %s\n", qPrintable(message));
    std::exit(1);
}

// ---- The console process ---------------------------------------------------------------

long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return 0;
}

// Watches the whole application: the open tab's rows as they are shown, the window's paints,
// and the network replies in flight (every request is a QNetworkReply that receives events on
// the UI thread). Rows below the fold are not painted themselves: the tab's first rows count as
// painted at the first paint in the window once they are shown in it.
class Watcher : public QObject
{
public:
    void watchTab(ShellScreen *shell, KestrinTab tab)
    {
        m_shell = shell;
        m_tab = tab;
        m_firstRowsMs = -1;
        m_shownRow = nullptr;
        m_lastCheckMs = -1;
        m_clock.start();
    }
    double elapsedMs() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e6; }
    double firstRowsMs() const { return m_firstRowsMs; }

    int requestsInFlight() const
    {
        int count = 0;
        for (QObject *object : m_replies)
            count += static_cast<QNetworkReply *>(object)->isFinished() ? 0 : 1;
        return count;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (m_firstRowsMs < 0 && m_shell && rowNames().contains(watched->objectName()))
                m_shownRow = static_cast<QWidget *>(watched);
            return false;
        case QEvent::Paint:
            if (m_firstRowsMs < 0 && m_shell && watched->isWidgetType()
                && static_cast<QWidget *>(watched)->window() == m_shell->window()) {
                // Once per frame is enough: the paints of one frame follow the same state.
                const double now = elapsedMs();
                if (m_lastCheckMs < 0 || now - m_lastCheckMs >= 5) {
                    m_lastCheckMs = now;
                    if (rowsShown())
                        m_firstRowsMs = now;
                }
            }
            return false;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            return false;
        default:
            break;
        }
        if (qobject_cast<QNetworkReply *>(watched) && !m_replies.contains(watched)) {
            m_replies.insert(watched);
            connect(watched, &QObject::destroyed, this, [this, watched] { m_replies.remove(watched); });
        }
        return false;
    }

private:
    static const QSet<QString> &rowNames()
    {
        static const QSet<QString> names{u"kioskRow"_s,     u"memberRow"_s,     u"inviteRow"_s,
                                         u"templateLine"_s, u"eventCardLine"_s, u"assignmentLine"_s,
                                         u"segmentLine"_s,  u"serverLine"_s};
        return names;
    }

    bool rowsShown() const
    {
        QWidget *screen = m_shell->tabScreen();
        if (!screen || !screen->isVisible())
            return false;
        if (m_tab == KestrinTab::billing)
            return true; // its facts come with the organisation: no load of its own
        if (m_shownRow && m_shownRow->isVisible() && screen->isAncestorOf(m_shownRow))
            return true;
        for (const QAbstractItemView *view : screen->findChildren<QAbstractItemView *>()) {
            if (view->isVisible() && view->model() && view->model()->rowCount() > 0)
                return true;
        }
        if (m_tab == KestrinTab::policy || m_tab == KestrinTab::wipe) {
            // The member drop-down, filled (or a field completing over the members).
            for (const QComboBox *box : screen->findChildren<QComboBox *>()) {
                if (box->isVisible() && box->count() > 0)
                    return true;
            }
            for (const QLineEdit *field : screen->findChildren<QLineEdit *>()) {
                if (field->isVisible() && field->completer() && field->completer()->model()
                    && field->completer()->model()->rowCount() > 0)
                    return true;
            }
        }
        return false;
    }

    QPointer<ShellScreen> m_shell;
    KestrinTab m_tab = KestrinTab::kiosk;
    QElapsedTimer m_clock;
    double m_firstRowsMs = -1;
    double m_lastCheckMs = -1;
    QPointer<QWidget> m_shownRow; // the latest row shown: lists are rebuilt as their loads land
    QSet<QObject *> m_replies;
};

// Runs the event loop until `done` holds, checked every 20 ms; false after `timeoutMs`.
template <typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (clock.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start(20);
    loop.exec();
    return met;
}

// True once nothing has been in flight for `quietMs` (and `ready` holds).
template <typename Condition> bool waitSettled(Watcher &watcher, Condition ready, int quietMs, int timeoutMs)
{
    QElapsedTimer quiet;
    return waitUntil(
        [&] {
            if (!ready() || watcher.requestsInFlight() > 0) {
                quiet.invalidate();
                return false;
            }
            if (!quiet.isValid())
                quiet.start();
            return quiet.elapsed() >= quietMs;
        },
        timeoutMs);
}

void printSegments(const QWidget *screen)
{
    for (const QPushButton *line : screen->findChildren<QPushButton *>(u"segmentLine"_s)) {
        const auto *name = line->findChild<QLabel *>(u"segmentName"_s);
        const auto *count = line->findChild<QLabel *>(u"segmentCount"_s);
        if (name && count)
            std::printf("SEGMENT\t%s\t%s\n", qPrintable(name->text()), qPrintable(count->text()));
    }
}

int runConsole(const QString &url, const QString &anonKey, const QString &orgId)
{
    KestrinApp::applySettings(*qApp);
    Watcher watcher;
    qApp->installEventFilter(&watcher);

    const auto test = bench::signedIn(KestrinSupabaseConfig::make(url, anonKey, TestContext::portalUrl),
                                      ownerEmail, ownerPassword);
    if (!test)
        die(u"sign-in failed"_s);
    OrgService &org = *test->context->org;
    const long rssSignedIn = statusKiB("VmRSS");
    bench::StallMonitor stalls;
    stalls.start();
    watcher.watchTab(nullptr, KestrinTab::kiosk);
    org.setActiveOrg(orgId);
    if (!waitSettled(
            watcher, [&org] { return !org.roster().isEmpty(); }, 300, 300000))
        die(u"the roster did not load"_s);
    std::printf("ORG\t%.1f\t%.1f\t%ld\t%ld\n", watcher.elapsedMs(), stalls.stop(), statusKiB("VmHWM"),
                statusKiB("VmRSS") - rssSignedIn);
    std::fflush(stdout);

    std::unique_ptr<ShellScreen> shell;
    for (const TabInfo &info : kestrinTabs()) {
        const long rssBefore = statusKiB("VmRSS");
        stalls.start();
        if (!shell) {
            // The console opens on the first tab.
            watcher.watchTab(nullptr, info.tab);
            shell = std::make_unique<ShellScreen>(*test->context);
            watcher.watchTab(shell.get(), info.tab);
            shell->resize(KestrinApp::windowSize);
            shell->show();
        } else {
            watcher.watchTab(shell.get(), info.tab);
            shell->selectTab(info.tab);
        }
        const bool settled = waitSettled(
            watcher, [&watcher] { return watcher.firstRowsMs() >= 0; }, 750, 300000);
        const double settledMs = watcher.elapsedMs();
        const double stall = stalls.stop();
        std::printf("TAB\t%s\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%d\n", qPrintable(info.key), watcher.firstRowsMs(),
                    settledMs, stall, statusKiB("VmHWM"), statusKiB("VmRSS") - rssBefore, settled ? 1 : 0);
        if (info.tab == KestrinTab::segments)
            printSegments(shell->tabScreen());
        std::fflush(stdout);
    }
    return 0;
}

// ---- The driver ------------------------------------------------------------------------

struct TabFigures
{
    double firstRowsMs = -1;
    double settledMs = 0;
    double stallMs = 0;
    double peakMiB = 0;
    double growthMiB = 0;
    bool settled = false;
};

struct ConsoleRun
{
    double orgMs = 0;
    double orgStallMs = 0;
    double orgPeakMiB = 0;
    std::map<QString, TabFigures> tabs;
    QHash<QString, qint64> segments;
};

class Stand
{
public:
    Stand()
    {
        m_dir.setAutoRemove(true);
        script({u"start"_s, u"--dir"_s, m_dir.path(), u"--server"_s,
                QStringLiteral(KESTRIN_LOCAL_SUPABASE_PATH), u"--seed"_s});
        readEnv();
    }
    ~Stand()
    {
        QProcess stop;
        stop.start(QStringLiteral(KESTRIN_SOURCE_DIR) + u"/scripts/local-backend"_s,
                   {u"stop"_s, u"--dir"_s, m_dir.path()});
        stop.waitForFinished(60000);
    }

    // The added latency is the server's start option: restart the server with another one.
    void setLatency(int latencyMs)
    {
        QFile state(m_dir.filePath(u"state"_s));
        if (!state.open(QIODevice::Append))
            die(u"no state file"_s);
        state.write("LATENCY_MS=" + QByteArray::number(latencyMs) + '\n'); // the last value counts
        state.close();
        script({u"stop-server"_s, u"--dir"_s, m_dir.path()});
        script({u"start-server"_s, u"--dir"_s, m_dir.path()});
        readEnv();
    }

    void runSqlFile(const QString &path) const { psql({u"-1"_s, u"-f"_s, path}); }
    QString sql(const QString &statement) const { return psql({u"-A"_s, u"-t"_s, u"-c"_s, statement}); }

    QString url;
    QString anonKey;
    QString databaseUrl;

private:
    void script(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KESTRIN_SOURCE_DIR) + u"/scripts/local-backend"_s, arguments);
        if (!process.waitForFinished(300000) || process.exitCode() != 0)
            die(u"local-backend %1: %2"_s.arg(arguments.first(), QString::fromUtf8(process.readAll())));
    }
    QString psql(QStringList arguments) const
    {
        arguments
            = QStringList{u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-d"_s, databaseUrl} + arguments;
        QProcess process;
        process.start(u"psql"_s, arguments);
        if (!process.waitForFinished(900000) || process.exitCode() != 0)
            die(u"psql: "_s + QString::fromUtf8(process.readAllStandardError()));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    void readEnv()
    {
        QFile file(m_dir.filePath(u"env"_s));
        if (!file.open(QIODevice::ReadOnly))
            die(u"no env file"_s);
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QString key = line.section(u'=', 0, 0);
            const QString value = line.section(u'=', 1);
            if (key == u"SUPABASE_URL")
                url = value;
            else if (key == u"SUPABASE_ANON_KEY")
                anonKey = value;
            else if (key == u"DATABASE_URL")
                databaseUrl = value;
        }
    }

    QTemporaryDir m_dir{QDir::tempPath() + u"/kestrin-scale-XXXXXX"_s};
};

// The five segments counted in SQL over every row of the organisation, by the rules the
// screen states: opted in; source exactly "kiosk"; the bin (pack_json.bin unless missing or
// null, else pack_json.answer.bin) exactly "waitlist" or "mailing"; hot inbox items.
QHash<QString, qint64> segmentCountsInSql(const Stand &stand, const QString &orgId)
{
    const QString row = stand.sql(uR"(with c as (
              select offers_opt_in, source,
                     case when jsonb_typeof(pack_json) = 'object' then
                       coalesce(nullif(pack_json -> 'bin', 'null'::jsonb),
                                case when jsonb_typeof(pack_json -> 'answer') = 'object'
                                     then pack_json -> 'answer' -> 'bin' end) end as bin
              from public.biz_contacts where org_id = '%1')
            select (select count(*) from c where offers_opt_in),
                   (select count(*) from c where source = 'kiosk'),
                   (select count(*) from c where bin = '"waitlist"'),
                   (select count(*) from c where bin = '"mailing"'),
                   (select count(*) from public.biz_inbox_items
                     where org_id = '%1' and (strpos(lower(qualification), 'hot') > 0 or lower(qualification) = 'a')))"_s
                                      .arg(orgId));
    const QStringList values = row.split(u'|');
    const QStringList names{u"Offer responders"_s, u"Kiosk walk-ins"_s, u"Waitlist"_s, u"Mailing"_s,
                            u"Hot leads"_s};
    if (values.size() != names.size())
        die(u"segment counts: "_s + row);
    QHash<QString, qint64> counts;
    for (qsizetype i = 0; i < names.size(); ++i)
        counts.insert(names[i], values[i].toLongLong());
    return counts;
}

ConsoleRun runConsoleProcess(const Stand &stand, const QString &orgId)
{
    QTemporaryDir home; // the console's local log and settings stay out of the user's folders
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.path());
    if (!environment.contains(u"QT_QPA_PLATFORM"_s) && !environment.contains(u"DISPLAY"_s)
        && !environment.contains(u"WAYLAND_DISPLAY"_s))
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QCoreApplication::applicationFilePath(), {u"--console"_s, stand.url, stand.anonKey, orgId});
    if (!console.waitForFinished(1800000) || console.exitStatus() != QProcess::NormalExit
        || console.exitCode() != 0)
        die(u"the console process for %1 failed"_s.arg(orgId));

    ConsoleRun run;
    for (const QString &line : QString::fromUtf8(console.readAllStandardOutput()).split(u'\n')) {
        const QStringList fields = line.split(u'\t');
        if (fields.first() == u"ORG" && fields.size() == 5) {
            run.orgMs = fields[1].toDouble();
            run.orgStallMs = fields[2].toDouble();
            run.orgPeakMiB = fields[3].toDouble() / 1024;
        } else if (fields.first() == u"TAB" && fields.size() == 8) {
            TabFigures &tab = run.tabs[fields[1]];
            tab.firstRowsMs = fields[2].toDouble();
            tab.settledMs = fields[3].toDouble();
            tab.stallMs = fields[4].toDouble();
            tab.peakMiB = fields[5].toDouble() / 1024;
            tab.growthMiB = fields[6].toDouble() / 1024;
            tab.settled = fields[7] == u"1";
        } else if (fields.first() == u"SEGMENT" && fields.size() == 3) {
            QString digits = fields[2];
            digits.remove(QRegularExpression(u"[^0-9]"_s));
            run.segments.insert(fields[1], digits.toLongLong());
        }
    }
    if (run.tabs.size() != static_cast<std::size_t>(kestrinTabs().size()))
        die(u"the console process for %1 reported %2 tabs"_s.arg(orgId).arg(run.tabs.size()));
    return run;
}

// The machine's load average: figures taken on a busy machine say so.
QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : u"?"_s;
}

double ratio(double value, double base)
{
    return value / std::max(base, 1.0); // under a millisecond (or MiB) the demo figure is noise
}

const char *met(bool condition)
{
    return condition ? "met" : "MISSED";
}

void report(int latencyMs, const ConsoleRun &demo, const ConsoleRun &scale)
{
    const bool goals = latencyMs == 50;
    std::printf("\nlatency %d ms (demo = Harbour Lights Coffee, scale = Scale Test Logistics); load average "
                "now %s\n",
                latencyMs, qPrintable(loadAverage()));
    std::printf(
        "  organisation chosen, roster loaded: demo %.0f ms, scale %.0f ms (%.1fx); longest stall demo "
        "%.0f ms, scale %.0f ms\n",
        demo.orgMs, scale.orgMs, ratio(scale.orgMs, demo.orgMs), demo.orgStallMs, scale.orgStallMs);
    std::printf("  %-11s %25s %25s %33s %17s %s\n", "", "first rows (ms)", "longest stall (ms)",
                "peak after tab (MiB)", "RSS growth (MiB)",
                goals ? "goals: rows<=400 ms, stall<=50 ms, peak<=demo+40" : "");
    std::printf("  %-11s %8s %8s %7s %8s %8s %7s %8s %8s %6s %8s %8s %8s\n", "tab", "demo", "scale", "ratio",
                "demo", "scale", "ratio", "demo", "scale", "ratio", "+MiB", "demo", "scale");
    for (const TabInfo &info : kestrinTabs()) {
        const TabFigures &d = demo.tabs.at(info.key);
        const TabFigures &s = scale.tabs.at(info.key);
        std::printf("  %-11s %8.0f %8.0f %6.1fx %8.0f %8.0f %6.1fx %8.1f %8.1f %5.2fx %+8.1f %8.1f %8.1f",
                    qPrintable(info.key), d.firstRowsMs, s.firstRowsMs, ratio(s.firstRowsMs, d.firstRowsMs),
                    d.stallMs, s.stallMs, ratio(s.stallMs, d.stallMs), d.peakMiB, s.peakMiB,
                    s.peakMiB / d.peakMiB, s.peakMiB - d.peakMiB, d.growthMiB, s.growthMiB);
        if (goals)
            std::printf("  %s %s %s", met(s.firstRowsMs >= 0 && s.firstRowsMs <= 400), met(s.stallMs <= 50),
                        met(s.peakMiB <= d.peakMiB + 40));
        if (!d.settled || !s.settled)
            std::printf("  (did not settle: %s)", !d.settled ? "demo" : "scale");
        std::printf("\n");
    }
    std::fflush(stdout);
}

void checkSegments(const char *label, const ConsoleRun &run, const QHash<QString, qint64> &expected)
{
    QStringList differences;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!run.segments.contains(it.key()))
            differences.append(u"%1 not shown (SQL %2)"_s.arg(it.key()).arg(it.value()));
        else if (run.segments.value(it.key()) != it.value())
            differences.append(
                u"%1 shows %2, SQL %3"_s.arg(it.key()).arg(run.segments.value(it.key())).arg(it.value()));
    }
    std::printf("  segment counts, %s: %s\n", label,
                differences.isEmpty() ? "exact (equal to the SQL count over all rows)"
                                      : qPrintable(u"DIFFER: "_s + differences.join(u"; "_s)));
}

int runDriver(const QStringList &arguments)
{
    const QList<int> latencies = bench::Arguments(arguments).numbers(u"--latencies"_s, {0, 50});
    std::printf("starting the stand-in and loading the scale fixture...\n");
    std::fflush(stdout);
    Stand stand;
    QElapsedTimer load;
    load.start();
    stand.runSqlFile(QStringLiteral(KESTRIN_SOURCE_DIR) + u"/bench/ScaleFixture.sql"_s);
    std::printf("fixture loaded in %.1f s: %s members, %s contacts, %s share-audit rows\n",
                static_cast<double>(load.elapsed()) / 1e3,
                qPrintable(stand.sql(
                    u"select count(*) from public.biz_memberships where org_id = '%1'"_s.arg(scaleOrg))),
                qPrintable(stand.sql(
                    u"select count(*) from public.biz_contacts where org_id = '%1'"_s.arg(scaleOrg))),
                qPrintable(stand.sql(
                    u"select count(*) from public.biz_share_audit where org_id = '%1'"_s.arg(scaleOrg))));
    std::fflush(stdout);
    const QHash<QString, qint64> demoCounts = segmentCountsInSql(stand, demoOrg);
    const QHash<QString, qint64> scaleCounts = segmentCountsInSql(stand, scaleOrg);
    for (const int latency : latencies) {
        stand.setLatency(latency);
        const ConsoleRun demo = runConsoleProcess(stand, demoOrg);
        const ConsoleRun scale = runConsoleProcess(stand, scaleOrg);
        report(latency, demo, scale);
        checkSegments("demo", demo, demoCounts);
        checkSegments("scale", scale, scaleCounts);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--console") == 0) {
        QApplication app(argc, argv);
        return runConsole(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    return runDriver(app.arguments());
}
