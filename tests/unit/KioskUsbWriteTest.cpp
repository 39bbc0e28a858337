/*
 * Runs KioskService::writeUsbConfig against a temporary folder, with doubles for the removable
 * drives, the folder dialog and the standard folders. The cases follow the choice of target: the
 * first removable drive, else the folder picked in the dialog, else Documents when the dialog is
 * cancelled. They then check the file on disk, the status text and the audit lines, including that
 * a failed write leaves no audit line. init() rebuilds the whole set-up before each case and each
 * data row, so drives, queued answers and audit lines do not carry over.
 */
#include "core/models/KioskForm.h"
#include "core/services/AuditService.h"
#include "core/services/KioskService.h"
#include "core/services/OrgService.h"
#include "testlib/PlatformDoubles.h"
#include "testlib/TaskWait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// No environment is passed, so ids and times are not pinned as they are in a fixed-clock test.
// Compare a written file with the encoding of the same KioskConfig object, not with a literal or a
// second sample.
KioskConfig sampleConfig(const QString &offerBody = QStringLiteral("10% off — code WYL10"))
{
    KioskFormValues values;
    values.displayName = QStringLiteral("Front Desk");
    values.offerBody = offerBody;
    values.guestQuestion = QStringLiteral("Want email updates?");
    return std::get<KioskConfig>(KioskForm::_buildConfig(values));
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, so a missing file shows up as a failed
    // comparison with the expected text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// Where the configuration file lands and how it is written. No backend is involved.
class KioskUsbWriteTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so when the fixture goes away the service is
    // released before the audit and organisation objects it was given, and the temporary folder is
    // removed last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PlatformDoubles> m_doubles;
    std::unique_ptr<AuditService> m_audit;
    std::unique_ptr<OrgService> m_org;
    std::unique_ptr<KioskService> m_kiosk;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Status texts, audit lines and error messages show paths with the platform's separators, so
    // expected paths are converted before comparing.
    QString native(const QString &relative) const { return QDir::toNativeSeparators(path(relative)); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Created up front because it is the place the service falls back to when the dialog is
        // cancelled.
        QDir(m_dir->path()).mkpath(QStringLiteral("Documents"));
        m_doubles = std::make_unique<PlatformDoubles>(path(QStringLiteral("data")),
                                                      path(QStringLiteral("Documents")));
        m_audit = std::make_unique<AuditService>(path(QStringLiteral("data")));
        // No client, no sign-in service and an empty address: the write needs nothing but the
        // active organisation object.
        m_org = std::make_unique<OrgService>(nullptr, nullptr, QString());
        m_kiosk = std::make_unique<KioskService>(nullptr, m_org->active(), m_audit.get(),
                                                 m_doubles->removableDrives, m_doubles->fileDialogs,
                                                 m_doubles->folders);
    }

    void firstRemovableDriveWithoutDialog()
    {
        QDir(m_dir->path()).mkpath(QStringLiteral("E"));
        QDir(m_dir->path()).mkpath(QStringLiteral("F"));
        // The first root ends in a slash and the second does not. The status text below also shows
        // that the slash is not doubled.
        m_doubles->removableDrives->roots
            = {path(QStringLiteral("E")) + QLatin1Char('/'), path(QStringLiteral("F"))};
        const KioskConfig config = sampleConfig();

        const QString status = waitForTask(m_kiosk->writeUsbConfig(config)).value();

        const QString file = native(QStringLiteral("E/Lorvix/kiosk_config.json"));
        QCOMPARE(status, QStringLiteral("Wrote ") + file);
        // No recorded title means the dialog was never opened.
        QVERIFY(m_doubles->fileDialogs->folderTitles.isEmpty());
        QVERIFY(!QFile::exists(path(QStringLiteral("F/Lorvix"))));
        // UTF-8 without a byte-order mark, exactly the encoded text.
        QCOMPARE(readAll(file), config.encodeJson().toUtf8());
        QVERIFY(!readAll(file).startsWith("\xEF\xBB\xBF"));
        QCOMPARE(m_audit->lines().size(), 1);
        QVERIFY2(m_audit->lines().first().endsWith(QStringLiteral(" · USB kiosk_config → ") + file),
                 qPrintable(m_audit->lines().first()));
        // Nothing but the file is left in the folder: the temporary file was renamed into place.
        QCOMPARE(QDir(path(QStringLiteral("E/Lorvix"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("kiosk_config.json")});
    }

    void pickedFolderThenDocuments_data()
    {
        QTest::addColumn<std::optional<QString>>("picked");
        QTest::addColumn<QString>("expected");
        // The picked folder is missing on disk, so the write has to create it along with the
        // subfolder.
        QTest::newRow("picked folder")
            << std::optional<QString>(QStringLiteral("Setup")) << QStringLiteral("Setup");
        // An empty optional queues no answer in the dialog double, which stands for the user
        // cancelling.
        QTest::newRow("cancelled") << std::optional<QString>() << QStringLiteral("Documents");
    }

    void pickedFolderThenDocuments()
    {
        QFETCH(std::optional<QString>, picked);
        QFETCH(QString, expected);
        if (picked)
            m_doubles->fileDialogs->nextFolders.append(path(*picked)); // Setup does not exist yet

        const QString status = waitForTask(m_kiosk->writeUsbConfig(sampleConfig())).value();

        // No drive is set in this case, so the dialog must have been asked exactly once, with this
        // title. The title has a backslash on every platform.
        QCOMPARE(m_doubles->fileDialogs->folderTitles,
                 QStringList{QStringLiteral("Choose USB drive or folder for Lorvix\\kiosk_config.json")});
        const QString file = native(expected + QStringLiteral("/Lorvix/kiosk_config.json"));
        QCOMPARE(status, QStringLiteral("Wrote ") + file);
        QVERIFY(QFile::exists(file));
        QVERIFY(QJsonDocument::fromJson(readAll(file)).isObject());
    }

    void existingFileIsReplacedWhole()
    {
        // The temporary folder itself plays the drive here, so the file lands directly below it.
        m_doubles->removableDrives->roots = {m_dir->path()};
        QDir(m_dir->path()).mkpath(QStringLiteral("Lorvix"));
        {
            QFile old(path(QStringLiteral("Lorvix/kiosk_config.json")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Much longer than the new document. Writing over the start without truncating would
            // leave a tail of x and fail the comparison.
            old.write(QByteArray(20000, 'x'));
        }
        const KioskConfig config = sampleConfig(QStringLiteral("short"));
        // The scope above has closed the old file, which matters on Windows, where an open file
        // can block its replacement.
        QVERIFY(waitForTask(m_kiosk->writeUsbConfig(config)).isDone());
        QCOMPARE(readAll(path(QStringLiteral("Lorvix/kiosk_config.json"))), config.encodeJson().toUtf8());
    }

    void failuresAreReportedAndNotLogged_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("named");
        // A file where the folder Lorvix should be: the folder cannot be created.
        QTest::newRow("folder blocked") << QStringLiteral("Lorvix") << QStringLiteral("Lorvix");
        // A folder where the file should be: the rename into place fails.
        QTest::newRow("file blocked")
            << QStringLiteral("Lorvix/kiosk_config.json/") << QStringLiteral("Lorvix/kiosk_config.json");
    }

    void failuresAreReportedAndNotLogged()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, named);
        m_doubles->removableDrives->roots = {m_dir->path()};
        // A trailing slash in the row asks for a folder as the obstacle; without one an empty file
        // is created. mkpath also creates the parent, so in the second row only the final rename
        // is blocked.
        if (blocker.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(m_dir->path()).mkpath(blocker));
        } else {
            QFile file(path(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const Result<QString> result = waitForTask(m_kiosk->writeUsbConfig(sampleConfig()));
        QVERIFY(result.isFailed());
        const QString text = result.message();
        // The message has to name the path that was in the way, not just say that writing failed.
        QVERIFY2(text.contains(native(named)), qPrintable(text));
        QVERIFY(m_audit->lines().isEmpty());
    }

    void dialogErrorsReachTheCaller()
    {
        m_doubles->fileDialogs->nextFolderError = std::make_exception_ptr(std::runtime_error("portal gone"));
        // An exception from the dialog passes through the task to the caller. It is not treated as
        // a cancelled dialog, so nothing is written to Documents.
        QVERIFY(errorOf(m_kiosk->writeUsbConfig(sampleConfig())));
        QVERIFY(!QFile::exists(path(QStringLiteral("Documents/Lorvix"))));
    }

    void targetFolderJoinsWithOneSeparator_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("folder");
        // A base that already ends in a backslash or a slash gets no second separator.
        QTest::newRow("drive root") << QStringLiteral("E:\\") << QStringLiteral("E:\\Lorvix");
        // The expected text uses QDir::separator() because the joining character differs by
        // platform: a backslash on Windows, a slash elsewhere.
        QTest::newRow("mount point") << QStringLiteral(
            "/media/stick") << QStringLiteral("/media/stick") + QDir::separator() + QStringLiteral("Lorvix");
        QTest::newRow("trailing slash")
            << QStringLiteral("/media/stick/") << QStringLiteral("/media/stick/Lorvix");
    }

    void targetFolderJoinsWithOneSeparator()
    {
        QFETCH(QString, base);
        QFETCH(QString, folder);
        // targetFolder is static and works on text alone, so none of these paths needs to exist.
        QCOMPARE(KioskService::targetFolder(base), folder);
    }
};

QTEST_GUILESS_MAIN(KioskUsbWriteTest)
#include "KioskUsbWriteTest.moc"
