#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "gui/screens/AuditScreen.h"
#include "gui/screens/ScoreboardScreen.h"
#include "gui/screens/WipeScreen.h"
#include "gui/widgets/TileList.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using supabase::Json;

namespace {

const QString demoOrg = u"a0000000-0000-4000-8000-00000000000a"_s;
const QString ana = u"d0000000-0000-4000-8000-000000000003"_s;
const QString ben = u"d0000000-0000-4000-8000-000000000004"_s;

QStringList titles(const TileList *list)
{
    QStringList result;
    for (const TileRow &row : list->tiles()->rows())
        result.append(row.title);
    return result;
}

QStringList tableRows(const QWidget &screen)
{
    const auto *table = screen.findChild<QTableView *>(u"scoreboardTable"_s);
    const QAbstractItemModel *model = table->model();
    const auto text = [model](int row, int column) { return model->index(row, column).data().toString(); };
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(u"%1 %2/%3"_s.arg(text(row, 0), text(row, 1), text(row, 2)));
    return rows;
}

// The file as Python's csv module (the dialect spreadsheets read) parses it.
QJsonArray readWithPython(const QString &path)
{
    QProcess python;
    python.start(QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s}),
                 {u"-c"_s,
                  u"import csv, json, sys\n"
                  "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                  "    print(json.dumps(list(csv.reader(f, strict=True))))\n"_s,
                  path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace

// The Audit, Scoreboard and Wipe tabs end to end on the demo data: the share audit listed and
// exported (read back by Python's csv module), the reps ranked, a member terminated. A private
// stand-in keeps the shared demo data as it is.
class OversightDemoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void walkThrough();
};

void OversightDemoTest::walkThrough()
{
    const auto backend = LocalBackend::startPrivate(true);
    const auto test = TestContext::forBackend(*backend);
    QVERIFY(test->signIn(u"owner@kestrin.demo"_s, u"kestrin-demo"_s));
    test->context->org->setActiveOrg(demoOrg);
    waitForTask(test->context->org->refreshRoster());

    // Audit: the organisation's seven share events, newest first, and their export.
    auto audit = std::make_unique<AuditScreen>(*test->context);
    audit->show();
    QTRY_COMPARE(audit->serverRows().size(), 7);
    const QStringList lines = titles(audit->serverList());
    QCOMPARE(lines.size(), 7);
    QVERIFY2(lines.first().endsWith(u" · nfc · actor ana@kestrin.demo · outbound"_s),
             qPrintable(lines.first()));
    QVERIFY2(lines.last().endsWith(u" · kiosk · actor null · inbound"_s), qPrintable(lines.last()));
    const QString path = test->folder.filePath(u"share_audit.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    find::button(audit.get(), u"Export share audit CSV"_s)->click();
    QTRY_VERIFY(QFile::exists(path));
    const QJsonArray table = readWithPython(path);
    QCOMPARE(table.size(), 8);
    QCOMPARE(table[0].toArray().toVariantList(),
             (QVariantList{u"id"_s, u"actor_user_id"_s, u"actor_email"_s, u"direction"_s, u"share_mode"_s,
                           u"peer_wyl_user_id"_s, u"created_at"_s}));
    QCOMPARE(table[1].toArray()[1].toString(), ana);
    QCOMPARE(table[1].toArray()[2].toString(), u"ana@kestrin.demo"_s);
    QCOMPARE(table[4].toArray()[4].toString(), u"qr, printed"_s);
    QCOMPARE(table[4].toArray()[5].toString(), u"null"_s);
    QCOMPARE(table[7].toArray()[1].toString(), u"null"_s);
    QCOMPARE(table[7].toArray()[2].toString(), u"null"_s);
    audit.reset();

    // Scoreboard: shares among the audit rows, follow-ups from meeting requests and inbox items.
    auto scores = std::make_unique<ScoreboardScreen>(*test->context);
    scores->show();
    QTRY_VERIFY(!scores->isLoading());
    const QStringList ranking{u"ana@kestrin.demo 3/2"_s, u"ben@kestrin.demo 2/4"_s,
                              u"admin@kestrin.demo 1/2"_s, u"unknown 1/0"_s};
    QCOMPARE(tableRows(*scores), ranking);
    scores.reset();

    // Wipe: active members other than the signed-in owner (cara is disabled); Ben is terminated
    // and leaves the list.
    WipeScreen wipe(*test->context);
    wipe.show();
    MemberPicker *members = picking::picker(&wipe, u"Member to wipe"_s);
    QVERIFY(members);
    QCOMPARE(picking::entries(members),
             (QStringList{u"admin@kestrin.demo"_s, u"ana@kestrin.demo"_s, u"ben@kestrin.demo"_s}));
    QVERIFY(picking::choose(members, u"ben"_s, u"ben@kestrin.demo"_s));
    test->confirmDialogs->nextAnswers.append(true);
    find::button(&wipe, u"Disable · logout · wipe vault"_s)->click();
    QTRY_COMPARE(wipe.statusText(), u"Terminated ben@kestrin.demo"_s);
    QCOMPARE(picking::entries(members), (QStringList{u"admin@kestrin.demo"_s, u"ana@kestrin.demo"_s}));
    QCOMPARE(test->context->audit->lines().first().section(u" · "_s, 1),
             u"TERMINATION: disable + force logout + wipe vault for ben@kestrin.demo (%1)"_s.arg(ben));
    // Ben's sign-in is refused now: Harbour Lights was his only organisation.
    const auto signIn = backend->request(
        "POST", u"/auth/v1/token?grant_type=password"_s,
        QByteArray::fromStdString(Json{{"email", "ben@kestrin.demo"}, {"password", "kestrin-demo"}}.dump()));
    QCOMPARE(signIn.status, 400);

    // The scoreboard still counts a terminated member's work, by their e-mail.
    ScoreboardScreen after(*test->context);
    QTRY_VERIFY(!after.isLoading());
    QCOMPARE(tableRows(after), ranking);
}

QTEST_MAIN(OversightDemoTest)
#include "OversightDemoTest.moc"
