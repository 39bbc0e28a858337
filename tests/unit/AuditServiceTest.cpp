/*
 * Drives AuditService against temporary folders and compares the lines it holds in memory, newest
 * first, with the bytes in audit.jsonl, oldest first, and with the number of changed signals.
 * load() and log() are coroutines, so the tests wait for them with waitForTask before looking at
 * results. A second service on the same folder plays a later run of the program. Expected times
 * are Berlin local time, which initTestCase sets before the other slots run.
 */
#include "core/services/AuditService.h"
#include "testlib/TaskWait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;

namespace {

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns void because QVERIFY and QCOMPARE leave the function they stand in with a plain return.
void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// 2025-03-01T13:05:09.123Z
const system_clock::time_point someInstant{milliseconds(1740834309123)};

} // namespace

class AuditServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The expected strings hold local time: 13:05:09 UTC on 1 March is 14:05:09 in Berlin, one
        // hour ahead in winter. tzset() makes the C library read the changed variable.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void formatLine_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The instant 13:05:09 UTC in microseconds, without a fraction. Rows add their own:
        // 123'000 prints as .123, 123'456 as .123456, and zero still prints as .000.
        const qint64 base = 1740834309'000'000;
        QTest::newRow("milliseconds, local time")
            << base + 123'000 << QStringLiteral("Invited a@b.c")
            << QStringLiteral("2025-03-01T14:05:09.123 · Invited a@b.c");
        QTest::newRow("microseconds when not zero")
            << base + 123'456 << QStringLiteral("x") << QStringLiteral("2025-03-01T14:05:09.123456 · x");
        QTest::newRow("empty message") << base << QString() << QStringLiteral("2025-03-01T14:05:09.000 · ");
        // formatLine does not escape the line feed, so one message can span two lines of text.
        QTest::newRow("message kept as given")
            << base << QStringLiteral("USB kiosk_config → /media/a\nb")
            << QStringLiteral("2025-03-01T14:05:09.000 · USB kiosk_config → /media/a\nb");
    }

    void formatLine()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(AuditService::formatLine(system_clock::time_point(microseconds(micros)), message), expected);
    }

    void noFileYet()
    {
        QTemporaryDir root;
        // The folder itself does not exist yet either: the first line creates both.
        const QString directory = root.filePath(QStringLiteral("Lorvix/Kestrin"));
        AuditService audit(directory);
        // A fixed clock makes the whole line predictable, down to the milliseconds.
        audit.setClock([] { return someInstant; });
        QSignalSpy changed(&audit, &AuditService::changed);

        waitForTask(audit.load());
        // load() announces itself even when there is nothing to read, and it must not create the
        // file.
        QCOMPARE(changed.count(), 1);
        QVERIFY(audit.lines().isEmpty());
        QVERIFY(!QFile::exists(audit.filePath()));

        waitForTask(audit.log(QStringLiteral("Invited a@b.c")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(audit.filePath(), QDir(directory).filePath(QStringLiteral("audit.jsonl")));
        // The bytes C2 B7 are the middle dot in UTF-8; the file is compared as bytes, the list as
        // text.
        QCOMPARE(readAll(audit.filePath()), QByteArray("2025-03-01T14:05:09.123 \xC2\xB7 Invited a@b.c\n"));
        QCOMPARE(audit.lines(), QStringList{QStringLiteral("2025-03-01T14:05:09.123 · Invited a@b.c")});
    }

    void appendsAndReloadsInOrder()
    {
        QTemporaryDir directory;
        // Lives outside both services, so the clock runs on across the restart: ticks 0, 1 and 2
        // give seconds 09, 10 and 11.
        int tick = 0;
        {
            AuditService audit(directory.path());
            audit.setClock([&tick] { return someInstant + seconds(tick++); });
            waitForTask(audit.log(QStringLiteral("first")));
            waitForTask(audit.log(QStringLiteral("second")));
            QCOMPARE(audit.lines(),
                     (QStringList{QStringLiteral("2025-03-01T14:05:10.123 · second"),
                                  QStringLiteral("2025-03-01T14:05:09.123 · first")}));
        }
        // A later run appends to what is there and reads it back newest first.
        AuditService audit(directory.path());
        audit.setClock([&tick] { return someInstant + seconds(tick++); });
        waitForTask(audit.load());
        waitForTask(audit.log(QStringLiteral("third")));
        QCOMPARE(readAll(audit.filePath()),
                 QByteArray("2025-03-01T14:05:09.123 \xC2\xB7 first\n"
                            "2025-03-01T14:05:10.123 \xC2\xB7 second\n"
                            "2025-03-01T14:05:11.123 \xC2\xB7 third\n"));
        QCOMPARE(audit.lines(),
                 (QStringList{QStringLiteral("2025-03-01T14:05:11.123 · third"),
                              QStringLiteral("2025-03-01T14:05:10.123 · second"),
                              QStringLiteral("2025-03-01T14:05:09.123 · first")}));
    }

    void loadKeepsTheNewest500()
    {
        QTemporaryDir directory;
        QByteArray content;
        // Numbered from 1 to 1000, so keeping the newest 500 must leave 501 to 1000, with 1000 at
        // the front.
        for (int i = 1; i <= 1000; ++i)
            content += "2025-03-01T14:05:09.123 \xC2\xB7 line " + QByteArray::number(i) + '\n';
        writeAll(QDir(directory.path()).filePath(QStringLiteral("audit.jsonl")), content);

        AuditService audit(directory.path());
        audit.setClock([] { return someInstant; });
        QSignalSpy changed(&audit, &AuditService::changed);
        waitForTask(audit.load());
        QCOMPARE(changed.count(), 1);
        const QStringList lines = audit.lines();
        QCOMPARE(lines.size(), 500);
        QCOMPARE(lines.first(), QStringLiteral("2025-03-01T14:05:09.123 · line 1000"));
        QCOMPARE(lines.at(1), QStringLiteral("2025-03-01T14:05:09.123 · line 999"));
        QCOMPARE(lines.last(), QStringLiteral("2025-03-01T14:05:09.123 · line 501"));

        // One more line drops the oldest from memory; the file keeps everything.
        waitForTask(audit.log(QStringLiteral("line 1001")));
        QCOMPARE(audit.lines().size(), 500);
        QCOMPARE(audit.lines().first(), QStringLiteral("2025-03-01T14:05:09.123 · line 1001"));
        QCOMPARE(audit.lines().last(), QStringLiteral("2025-03-01T14:05:09.123 · line 502"));
        QCOMPARE(readAll(audit.filePath()).count('\n'), 1001);
    }

    // Reaches the limit through log() alone, without a load() before it. No clock is set here, so
    // the checks look at the end of each line and leave the time out.
    void the501stLogDropsTheOldestInMemoryOnly()
    {
        QTemporaryDir directory;
        AuditService audit(directory.path());
        for (int i = 1; i <= 501; ++i)
            waitForTask(audit.log(QStringLiteral("entry %1").arg(i)));
        const QStringList lines = audit.lines();
        // Of the entries 1 to 501 the first falls out, which leaves 2 to 501 in memory while the
        // file still begins with entry 1.
        QCOMPARE(lines.size(), 500);
        QVERIFY(lines.first().endsWith(QStringLiteral(" · entry 501")));
        QVERIFY(lines.last().endsWith(QStringLiteral(" · entry 2")));
        const QList<QByteArray> fileLines = readAll(audit.filePath()).split('\n');
        QCOMPARE(fileLines.size(), 502); // 501 lines and the empty text after the last line feed
        QVERIFY(fileLines.first().endsWith(" \xC2\xB7 entry 1"));
    }

    // In memory the message stays one entry. The file stores its line break unchanged, so a reload
    // splits it in two, and the second part has no time of its own.
    void lineFeedInAMessageBecomesTwoLinesAfterRestart()
    {
        QTemporaryDir directory;
        {
            AuditService audit(directory.path());
            audit.setClock([] { return someInstant; });
            waitForTask(audit.log(QStringLiteral("Imported\r\nrow 2 · é")));
            QCOMPARE(audit.lines().size(), 1);
        }
        QCOMPARE(readAll(QDir(directory.path()).filePath(QStringLiteral("audit.jsonl"))),
                 QByteArray("2025-03-01T14:05:09.123 \xC2\xB7 Imported\r\nrow 2 \xC2\xB7 \xC3\xA9\n"));
        AuditService audit(directory.path());
        waitForTask(audit.load());
        // The carriage return before the line feed is gone after loading: "Imported\r" in the file
        // reads back as "Imported".
        QCOMPARE(
            audit.lines(),
            (QStringList{QStringLiteral("row 2 · é"), QStringLiteral("2025-03-01T14:05:09.123 · Imported")}));
    }

    void blankLinesInTheFileAreKept()
    {
        QTemporaryDir directory;
        // The last line has no line feed at its end and must be read all the same; the empty line
        // between the two stays as an empty entry.
        writeAll(QDir(directory.path()).filePath(QStringLiteral("audit.jsonl")), "a\n\nb");
        AuditService audit(directory.path());
        waitForTask(audit.load());
        QCOMPARE(audit.lines(), (QStringList{QStringLiteral("b"), QString(), QStringLiteral("a")}));
    }

    // The folder cannot be created (its parent is a file) or no folder is known: the run
    // still has its lines, and the debug console says why the file has not got them.
    void unwritableFolderKeepsLinesInMemory_data()
    {
        QTest::addColumn<bool>("noFolder");
        QTest::newRow("folder cannot be created") << false;
        QTest::newRow("no folder known") << true;
    }

    void unwritableFolderKeepsLinesInMemory()
    {
        QFETCH(bool, noFolder);
        QTemporaryDir root;
        const QString blocker = root.filePath(QStringLiteral("blocker"));
        writeAll(blocker, "not a folder");
        // An empty path stands for no known folder; the other path lies below a plain file, where
        // no folder can be made.
        AuditService audit(noFolder ? QString() : blocker + QStringLiteral("/Kestrin"));
        QSignalSpy changed(&audit, &AuditService::changed);

        waitForTask(audit.load());
        QCOMPARE(changed.count(), 1);

        const QRegularExpression persist(QStringLiteral("^\\[Audit\\] persist: .+"));
        // Each ignoreMessage call covers one message and fails the test if that message never
        // comes. It is therefore set before each log(), which proves that both attempts to write
        // were reported.
        QTest::ignoreMessage(QtDebugMsg, persist);
        waitForTask(audit.log(QStringLiteral("first")));
        QTest::ignoreMessage(QtDebugMsg, persist);
        waitForTask(audit.log(QStringLiteral("second")));
        // One signal from load() and one from each log(): a failed write does not hold back the
        // notification.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(audit.lines().size(), 2);
        QVERIFY(audit.lines().first().endsWith(QStringLiteral(" · second")));
        QCOMPARE(readAll(blocker), QByteArray("not a folder"));
    }

    void unreadableLogFileLeavesTheListAndNotifies()
    {
        QTemporaryDir directory;
        // A folder where the file should be: it can be neither read nor appended to.
        QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("audit.jsonl")));
        AuditService audit(directory.path());
        QSignalSpy changed(&audit, &AuditService::changed);

        // The message has to be announced before load() runs, because it is matched at the moment
        // it is printed.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Audit\\] load: .+")));
        waitForTask(audit.load());
        QCOMPARE(changed.count(), 1);
        QVERIFY(audit.lines().isEmpty());

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Audit\\] persist: .+")));
        waitForTask(audit.log(QStringLiteral("kept in memory")));
        QCOMPARE(audit.lines().size(), 1);
    }
};

// Creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(AuditServiceTest)
#include "AuditServiceTest.moc"
