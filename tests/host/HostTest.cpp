/*
 * Runs the built program as a child process on Qt's offscreen platform and judges it by its exit
 * code and output. start() gives each run its environment, including a setting that makes the app
 * close by itself. One test expects a normal close, the other a failure when the app library is
 * not beside the program.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The kestrin program as built: it finds data/app.so beside itself, hands it the command
// line and ends with the app's exit code.
class HostTest : public QObject
{
    Q_OBJECT

    QString m_program;
    // Serves as both data and config home for the child processes, and is deleted with the test
    // object.
    QTemporaryDir m_dataHome;

    QProcess *start(const QString &program, const QStringList &arguments)
    {
        // Parented to the test object, so a test that leaves early on a failed check does not leak
        // it.
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_dataHome.path()); // no window or tab from earlier runs
        // The app closes its window after the first painted frame.
        environment.insert(QStringLiteral("KESTRIN_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        return process;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Tests live in <build>/tests, the program in <build>/stage.
        m_program = QDir(QCoreApplication::applicationDirPath())
                        .absoluteFilePath(QStringLiteral("../stage/kestrin"));
        QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
        QVERIFY(m_dataHome.isValid());
    }

    void closingTheWindowEndsWithZero_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("UTF-8 arguments with spaces")
            << QStringList{QStringLiteral("--flag"), QStringLiteral("Zoë Åström — 日本"), QString()};
    }
    void closingTheWindowEndsWithZero()
    {
        QFETCH(QStringList, arguments);
        QProcess *process = start(m_program, arguments);
        QVERIFY(process->waitForStarted());
        QVERIFY2(process->waitForFinished(60000), "kestrin did not close");
        const QByteArray output = process->readAllStandardOutput();
        QVERIFY2(output.contains("kestrin: first frame"), output.constData());
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    void missingAppLibraryFailsWithOne()
    {
        QTemporaryDir elsewhere;
        // Only the executable is copied, so the new folder holds no data/app.so. The error output
        // must name that path.
        const QString copy = elsewhere.filePath(QStringLiteral("kestrin"));
        QVERIFY(QFile::copy(m_program, copy));
        QFile::setPermissions(copy, QFile::permissions(m_program));
        QProcess *process = start(copy, {});
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitCode(), 1);
        QVERIFY(process->readAllStandardError().contains("data/app.so"));
    }
};

QTEST_GUILESS_MAIN(HostTest)
#include "HostTest.moc"
