/*
 * Unpacks the one built package into a temporary directory, without installing it, and tests what
 * comes out. Every external tool goes through one helper that blocks until the process ends and
 * hands back exit code and text. The set-up slot has to succeed first, since it fills the two
 * things the other tests rely on: the path of the package and the unpacked tree. After that the
 * tests only read this shared state, so they do not depend on each other's order.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// The Debian package built from this tree (the package.build fixture runs cpack): unpacked into
// a temporary root it holds the program laid out as it runs, and it starts there; the desktop
// entry, the AppStream metadata and the icons are what a Linux desktop needs, and the Debian
// tools accept them.
class DebianPackageTest : public QObject
{
    Q_OBJECT

    QString m_deb;
    // Receives the unpacked package. QTemporaryDir deletes the directory with the test object, so
    // nothing is left on the machine.
    QTemporaryDir m_root;
    // Serves as data and configuration home for the started program, apart from the unpacked tree,
    // so what the program writes does not mix with the package's files.
    QTemporaryDir m_dataHome;

    // The outcome of one external command. An exitCode of -1 stands for no normal exit: not
    // started, timed out or crashed. Comparing with 0 therefore covers these cases as well as a
    // tool that reports failure.
    struct Run
    {
        int exitCode = -1;
        QByteArray output; // stdout and stderr
    };

    // Blocks until the program ends or timeoutMs passes, two minutes unless the caller says
    // otherwise. It does not fail the test itself: it puts the reason into output, so that a
    // caller can pass that text to QVERIFY2 as the failure message.
    static Run run(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        // Merging stderr into stdout lets a single readAll return both, in the order they arrived.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        Run result;
        if (!process.waitForStarted()) {
            result.output = program.toUtf8() + " did not start";
            return result;
        }
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            // Reaps the killed process before QProcess is destroyed; what it printed up to then is
            // still read and reported.
            process.waitForFinished();
            result.output = program.toUtf8() + " did not finish: " + process.readAll();
            return result;
        }
        result.output = process.readAll();
        // exitCode() is only meaningful after a normal exit, so a crash is mapped to -1 here.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // Maps a path below /usr on a real system to its place in the unpacked tree: "bin/kestrin"
    // becomes "<root>/usr/bin/kestrin".
    QString installed(const QString &path) const { return m_root.filePath(QStringLiteral("usr/") + path); }

    // Reads one control field from the package file itself, not from the unpacked tree, which
    // holds no control data. The exit code is not looked at: when dpkg-deb fails, its error text
    // is returned as the value, and shows up in the comparison that follows. Trimming drops the
    // newline after the value.
    QString packageField(const QString &field) const
    {
        return QString::fromUtf8(
                   run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb, field}).output)
            .trimmed();
    }

    QString desktopEntry() const
    {
        return installed(QStringLiteral("share/applications/app.lorvix.Kestrin.desktop"));
    }
    QString metainfo() const
    {
        return installed(QStringLiteral("share/metainfo/app.lorvix.Kestrin.metainfo.xml"));
    }

private Q_SLOTS:
    // Qt Test runs this slot before all others and skips them when it fails, so the tests can take
    // m_deb and the unpacked tree for granted.
    void initTestCase()
    {
        const QDir packages(qEnvironmentVariable("KESTRIN_PACKAGE_DIR"));
        const QStringList debs = packages.entryList({QStringLiteral("kestrin_*.deb")}, QDir::Files);
        // Exactly one match is required: with a package of an earlier version still in the folder,
        // it would be unclear which one is tested. The message lists what was found.
        QVERIFY2(debs.size() == 1, qPrintable(packages.path() + QStringLiteral(": ") + debs.join(u' ')));
        m_deb = packages.filePath(debs.first());
        QVERIFY(m_root.isValid());
        QVERIFY(m_dataHome.isValid());
        const Run unpack
            = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), m_deb, m_root.path()});
        QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
    }

    // Library dependencies come from the binaries (dpkg-shlibdeps); Qt's window-system
    // plugins, loaded at run time, are named by hand.
    void dependenciesComeFromTheBinaries()
    {
        // A dependency must begin the field or follow ", ", so in "libc6 (>= 2.34), libqt6widgets6
        // (>= 6.4)" both names are found, while a name that merely ends in "libc6" is not.
        const QString depends = packageField(QStringLiteral("Depends"));
        for (const QString &package :
             {QStringLiteral("libc6"), QStringLiteral("libqt6widgets6"), QStringLiteral("libqt6network6"),
              QStringLiteral("libqt6keychain1"), QStringLiteral("qt6-qpa-plugins")})
            QVERIFY2(depends.contains(
                         QRegularExpression(QStringLiteral("(^|, )") + package + QStringLiteral("\\b"))),
                     qPrintable(depends));
        // Versions from the shlibs files, not bare names.
        QVERIFY2(depends.contains(QRegularExpression(QStringLiteral("libqt6widgets6 \\(>= [^)]+\\)"))),
                 qPrintable(depends));
    }

    // bin/kestrin leads to the host in lib/kestrin, which finds data/app.so beside its real
    // location, shows its first frame offscreen and ends normally.
    void installedProgramStarts()
    {
        const QFileInfo onPath(installed(QStringLiteral("bin/kestrin")));
        QVERIFY(onPath.isSymLink());
        // symLinkTarget() returns an absolute path, resolved from the link's own folder. The link
        // must therefore be relative: one to /usr/lib/kestrin/kestrin would point out of the
        // temporary root and fail here.
        QCOMPARE(onPath.symLinkTarget(),
                 QFileInfo(installed(QStringLiteral("lib/kestrin/kestrin"))).absoluteFilePath());
        QVERIFY(QFileInfo(installed(QStringLiteral("lib/kestrin/kestrin"))).isExecutable());
        QVERIFY(QFile::exists(installed(QStringLiteral("lib/kestrin/data/app.so"))));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform plugin needs no display, so the test also runs on a build machine
        // without one.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("KESTRIN_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_dataHome.path()); // no window or tab from earlier runs
        // Started through the link, as a user would. The program has 60 seconds to end by itself;
        // if it is killed, the first-frame text may still be in the output, but exitCode stays -1
        // and the last check fails.
        const Run started = run(onPath.filePath(), {}, 60000, environment);
        QVERIFY2(started.output.contains("kestrin: first frame"), started.output.constData());
        QCOMPARE(started.exitCode, 0);
    }

    // Supplies the rows for the slot of the same name without "_data", which Qt Test runs once per
    // row. The file to check must stay the last argument, because the test looks there for it.
    void validatorsAcceptTheDesktopFiles_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("desktop entry")
            << QStringLiteral("desktop-file-validate") << QStringList{desktopEntry()};
        QTest::newRow("AppStream metadata")
            << QStringLiteral("appstreamcli")
            << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"),
                           QStringLiteral("--explain"), metainfo()};
    }
    void validatorsAcceptTheDesktopFiles()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // Tells a file missing from the package apart from one that the validator rejects.
        QVERIFY(QFile::exists(arguments.last()));
        const Run validated = run(program, arguments);
        QVERIFY2(validated.exitCode == 0, validated.output.constData());
        // desktop-file-validate passes hints with status 0; there should be none either.
        QVERIFY2(!validated.output.contains("error") && !validated.output.contains("warning")
                     && !validated.output.contains("hint:"),
                 validated.output.constData());
    }

    // The entry starts the program on the PATH and names an icon that the theme holds.
    void desktopEntryNamesWhatThePackageHolds()
    {
        QSettings entry(desktopEntry(), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        const QString exec = entry.value(QStringLiteral("Exec")).toString();
        // Exec may carry arguments after the command; only the part before the first space is
        // looked up, so "kestrin %u" gives bin/kestrin.
        QVERIFY2(QFileInfo(installed(QStringLiteral("bin/") + exec.section(u' ', 0, 0))).isSymLink(),
                 qPrintable(exec));
        const QString icon = entry.value(QStringLiteral("Icon")).toString();
        QVERIFY(QFile::exists(
            installed(QStringLiteral("share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg"))));
        QVERIFY(QFile::exists(
            installed(QStringLiteral("share/icons/hicolor/256x256/apps/") + icon + QStringLiteral(".png"))));
    }

    void iconAtEverySize_data()
    {
        QTest::addColumn<int>("size");
        // For 48 the row is named "48x48", and the test fills both places of "%1x%1" with the same
        // number.
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
            QTest::addRow("%dx%d", size, size) << size;
    }
    void iconAtEverySize()
    {
        QFETCH(int, size);
        QImageReader reader(
            installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/kestrin.png").arg(size)));
        // For a missing or unreadable file the format is empty, so this comparison fails before
        // the size is looked at.
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
    }

    // The metadata's release is the package's version; it shows every tab.
    void metadataMatchesPackageAndScreenshots()
    {
        QFile file(metainfo());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QStringList releases;
        QStringList images;
        while (!xml.atEnd()) {
            // Only start tags matter. Malformed XML also ends the loop, which is why hasError() is
            // checked before the collected lists are used.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QStringLiteral("release"))
                releases.append(xml.attributes().value(QStringLiteral("version")).toString());
            else if (xml.name() == QStringLiteral("image"))
                images.append(xml.readElementText());
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(!releases.isEmpty());
        // The first release in document order is compared, so the newest entry has to stand at the
        // top of the metadata.
        QCOMPARE(releases.first(), packageField(QStringLiteral("Version")));

        QStringList names;
        for (const QString &image : std::as_const(images))
            names.append(image.section(u'/', -1));
        // Only the part after the last slash counts, so the host and folder of an image may
        // change. Number and order of the screenshots are fixed: a new, dropped or moved one needs
        // a change here too.
        QCOMPARE(names,
                 (QStringList{QStringLiteral("kiosk.png"), QStringLiteral("roster.png"),
                              QStringLiteral("policy.png"), QStringLiteral("cards.png"),
                              QStringLiteral("segments.png"), QStringLiteral("scoreboard.png"),
                              QStringLiteral("audit.png"), QStringLiteral("billing.png"),
                              QStringLiteral("wipe.png")}));
    }

    void lintianFindsNoErrors()
    {
        // Only tags of error level make the exit code non-zero. A display limit of 0 turns the
        // limit off, so each tag is printed, and the run gets five minutes instead of two.
        const Run lintian = run(QStringLiteral("lintian"),
                                {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                 QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb},
                                300000);
        QVERIFY2(lintian.exitCode == 0, lintian.output.constData());
        // Warnings and notes are looked at, not enforced: shown in the log.
        const QStringList tags = QString::fromUtf8(lintian.output)
                                     .split(u'\n')
                                     .filter(QRegularExpression(QStringLiteral("^[EWINPX]: ")));
        if (!tags.isEmpty())
            qInfo().noquote() << QStringLiteral("lintian:\n") + tags.join(u'\n');
    }
};

// A QCoreApplication is enough, as the program with windows runs in a process of its own.
QTEST_GUILESS_MAIN(DebianPackageTest)
#include "DebianPackageTest.moc"
