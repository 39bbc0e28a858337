/*
 * Finds the removable disks under the sysfs folder, then looks them up in the mount table.
 * findRemovableDevices() collects each disk and its partitions both as device numbers and as node
 * paths; listRoots() matches a mount by number first and by source path second. Both places are
 * read anew on each call, and the object itself keeps only the two paths.
 */
#include "core/platform/SysfsRemovableDrives.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>

namespace {

// A file that can't be opened gives an empty array, so a missing attribute simply fails the
// comparisons made on it.
QByteArray readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

bool isRemovableDisk(const QString &diskDir)
{
    // SCSI peripheral type 5 is an optical drive; mmc devices give their card type instead.
    const QByteArray deviceType = readTrimmed(diskDir + QLatin1String("/device/type"));
    // Optical drives set the removable flag too, so they have to be ruled out before it is read.
    if (deviceType == "5")
        return false;
    return readTrimmed(diskDir + QLatin1String("/removable")) == "1" || deviceType == "SD";
}

struct RemovableDevices
{
    QSet<QByteArray> numbers; // "major:minor"
    QSet<QString> nodes; // "/dev/sdb1"
};

RemovableDevices findRemovableDevices(const QString &sysBlockDir)
{
    RemovableDevices devices;
    const QDir blockDir(sysBlockDir);
    const QStringList disks = blockDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &disk : disks) {
        const QString diskDir = blockDir.filePath(disk);
        if (!isRemovableDisk(diskDir))
            continue;
        const auto add = [&devices](const QString &dir, const QString &name) {
            const QByteArray number = readTrimmed(dir + QLatin1String("/dev"));
            if (!number.isEmpty())
                devices.numbers.insert(number);
            devices.nodes.insert(QLatin1String("/dev/") + name);
        };
        // The disk itself is added as well, since a stick without a partition table is mounted as
        // a whole.
        add(diskDir, disk);
        const QStringList children = QDir(diskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &child : children) {
            const QString childDir = diskDir + QLatin1Char('/') + child;
            // Only partition folders hold a "partition" file, which leaves out siblings such as
            // "queue".
            if (QFile::exists(childDir + QLatin1String("/partition")))
                add(childDir, child);
        }
    }
    return devices;
}

} // namespace

SysfsRemovableDrives::SysfsRemovableDrives(QString sysBlockDir, QString mountInfoPath)
    : m_sysBlockDir(std::move(sysBlockDir))
    , m_mountInfoPath(std::move(mountInfoPath))
{
}

QString SysfsRemovableDrives::decodeMountPath(const QByteArray &field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (qsizetype index = 0; index < field.size(); ++index) {
        const char character = field.at(index);
        // An escape needs three characters after the backslash: in "My\040Stick" the digits 040
        // are octal for 32, a space, and the index moves past them. A sequence that isn't octal,
        // such as \999, is kept literally.
        if (character == '\\' && index + 3 < field.size()) {
            const QByteArray digits = field.mid(index + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                decoded.append(static_cast<char>(value));
                index += 3;
                continue;
            }
        }
        decoded.append(character);
    }
    return QString::fromUtf8(decoded);
}

QStringList SysfsRemovableDrives::listRoots() const
{
    const RemovableDevices devices = findRemovableDevices(m_sysBlockDir);
    if (devices.numbers.isEmpty() && devices.nodes.isEmpty())
        return {};

    QFile mountInfo(m_mountInfoPath);
    if (!mountInfo.open(QIODevice::ReadOnly))
        return {};

    // mountinfo: id parent major:minor root mount-point options [optional...] - type source ...
    QMap<QString, QString> deviceByMountPoint; // sorted by path
    while (!mountInfo.atEnd()) {
        const QList<QByteArray> fields = mountInfo.readLine().trimmed().split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        // Six fields come before the optional ones, so the "-" can't stand before index 6; the
        // source is the second field after it.
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size())
            continue;
        if (fields.at(3) != "/")
            continue; // a bind mount of a folder inside the file system
        const QByteArray &number = fields.at(2);
        const QString source = decodeMountPath(fields.at(separator + 2));
        QString device;
        if (devices.numbers.contains(number))
            device = QString::fromLatin1(number);
        else if (devices.nodes.contains(source))
            device = source; // btrfs and others report an anonymous device number
        else
            continue;
        deviceByMountPoint.insert(decodeMountPath(fields.at(4)), device);
    }

    QStringList roots;
    QSet<QString> seen;
    // The map runs in path order, so a device mounted at /media/a and /mnt/b is listed as /media/a
    // only.
    for (auto entry = deviceByMountPoint.cbegin(); entry != deviceByMountPoint.cend(); ++entry) {
        if (seen.contains(entry.value()))
            continue;
        seen.insert(entry.value());
        roots.append(entry.key());
    }
    return roots;
}
