/*
 * Checks which mount points SysfsRemovableDrives reports as removable, using a made-up block
 * device tree and mount table in a temporary directory. The helpers write the small files that
 * describe each disk, and the tests then pass both paths to the constructor and read listRoots().
 * The link between the two inputs is the device number, such as 8:17. Decoding of escaped mount
 * paths is tested separately.
 */
#include "core/platform/SysfsRemovableDrives.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates missing parent directories first, since opening a file for writing does not. The
// function has to return void because QVERIFY leaves it with a plain return on failure.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A disk under <root>/block/<name> with its flags and partitions as the kernel lays them out.
void addDisk(const QString &root, const QString &name, const QByteArray &number, const QByteArray &removable,
             const QByteArray &deviceType, const QList<QPair<QString, QByteArray>> &partitions = {})
{
    const QString dir = root + QLatin1String("/block/") + name;
    writeFile(dir + QLatin1String("/dev"), number + '\n');
    writeFile(dir + QLatin1String("/removable"), removable + '\n');
    // An empty type means that the disk gets no device/type file at all.
    if (!deviceType.isEmpty())
        writeFile(dir + QLatin1String("/device/type"), deviceType + '\n');
    // A partition is a directory inside its disk's directory, with its own number and a
    // "partition" file that marks it as one.
    for (const auto &[partition, partitionNumber] : partitions) {
        writeFile(dir + QLatin1Char('/') + partition + QLatin1String("/dev"), partitionNumber + '\n');
        writeFile(dir + QLatin1Char('/') + partition + QLatin1String("/partition"), "1\n");
    }
}

} // namespace

class RemovableDrivesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removableMountPointsInPathOrder()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString base = root.path();
        // The disks differ in their removable flag and device type. sda is fixed, and sr0 is
        // flagged removable but has the optical type 5, so neither may be listed. Both mmcblk
        // disks have the flag at 0: the SD type counts as removable all the same, the MMC type
        // does not.
        addDisk(base, QStringLiteral("sda"), "8:0", "0", "0", {{QStringLiteral("sda1"), "8:1"}});
        addDisk(base, QStringLiteral("sdb"), "8:16", "1", "0", {{QStringLiteral("sdb1"), "8:17"}});
        addDisk(base, QStringLiteral("sdc"), "8:32", "1", "0", {{QStringLiteral("sdc1"), "8:33"}});
        addDisk(base, QStringLiteral("sdd"), "8:48", "1", "0"); // no partition table
        addDisk(base, QStringLiteral("sr0"), "11:0", "1", "5"); // optical
        addDisk(base, QStringLiteral("mmcblk0"), "179:0", "0", "SD",
                {{QStringLiteral("mmcblk0p1"), "179:1"}});
        addDisk(base, QStringLiteral("mmcblk1"), "179:8", "0", "MMC",
                {{QStringLiteral("mmcblk1p1"), "179:9"}});

        // The third field is the device number, the fourth the mounted directory within the file
        // system, the fifth the mount point. Device 8:17 appears three times but is listed once;
        // its /photos line mounts just a subdirectory. The btrfs line has number 0:51, which
        // belongs to no disk here, so it can be matched only through its source /dev/sdc1. The
        // malformed last line must be skipped without losing the others.
        writeFile(base + QLatin1String("/mountinfo"),
                  "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                  "30 22 8:17 / /media/user/MY\\040STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                  "31 22 8:17 / /mnt/again rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                  "32 22 8:17 /photos /srv/photos rw shared:5 - vfat /dev/sdb1 rw\n"
                  "33 22 0:51 / /media/user/Backup rw shared:6 - btrfs /dev/sdc1 rw\n"
                  "34 22 8:48 / /media/user/Whole rw shared:7 - exfat /dev/sdd rw\n"
                  "35 22 11:0 / /media/cdrom ro shared:8 - iso9660 /dev/sr0 ro\n"
                  "36 22 179:1 / /media/user/CARD rw shared:9 - vfat /dev/mmcblk0p1 rw\n"
                  "37 22 179:9 / /boot rw shared:10 - ext4 /dev/mmcblk1p1 rw\n"
                  "38 22 0:5 / /dev rw shared:2 - devtmpfs udev rw\n"
                  "malformed line\n");

        const SysfsRemovableDrives drives(base + QLatin1String("/block"), base + QLatin1String("/mountinfo"));
        // The result is sorted by path: MY STICK comes first in the mount table but third here.
        const QStringList expected{QStringLiteral("/media/user/Backup"), QStringLiteral("/media/user/CARD"),
                                   QStringLiteral("/media/user/MY STICK"),
                                   QStringLiteral("/media/user/Whole")};
        QCOMPARE(drives.listRoots(), expected);
    }

    void nothingWithoutRemovableDisksOrMountTable()
    {
        QTemporaryDir root;
        const QString base = root.path();
        addDisk(base, QStringLiteral("sdb"), "8:16", "1", "0", {{QStringLiteral("sdb1"), "8:17"}});
        // A mount table that cannot be read gives an empty list, even though a removable disk
        // exists.
        const SysfsRemovableDrives noTable(base + QLatin1String("/block"), base + QLatin1String("/missing"));
        QCOMPARE(noTable.listRoots(), QStringList());
        // The reverse case: a real mount table but no block directory, so none of the host's own
        // mounts may be taken for removable.
        const SysfsRemovableDrives noSysfs(base + QLatin1String("/none"),
                                           QStringLiteral("/proc/self/mountinfo"));
        QCOMPARE(noSysfs.listRoots(), QStringList());
    }

    void mountPathEscapes_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("path");
        // A backslash and three octal digits stand for one byte: \040 is 4 * 8 = 32, a space, and
        // \134 is 64 + 24 + 4 = 92, the backslash itself.
        QTest::newRow("space") << QByteArray("/media/a\\040b") << QStringLiteral("/media/a b");
        QTest::newRow("tab, newline, backslash")
            << QByteArray("/x\\011y\\012z\\134w") << QStringLiteral("/x\ty\nz\\w");
        QTest::newRow("utf-8") << QByteArray("/media/caf\xc3\xa9") << QStringLiteral("/media/café");
        // With just two digits left after it, the backslash starts no escape and the text stays
        // unchanged.
        QTest::newRow("lone backslash at end") << QByteArray("/odd\\04") << QStringLiteral("/odd\\04");
    }

    void mountPathEscapes()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, path);
        QCOMPARE(SysfsRemovableDrives::decodeMountPath(field), path);
    }
};

QTEST_GUILESS_MAIN(RemovableDrivesTest)
#include "RemovableDrivesTest.moc"
