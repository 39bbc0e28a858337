#pragma once

#include "core/platform/RemovableDrives.h"

#include <QString>

// Linux: the mount points of removable block devices. A disk counts as removable when the
// kernel sets its removable flag (USB sticks, card readers; optical drives left out, as on
// Windows) or when it is an SD card; its partitions and the disk itself are matched against
// the mount table. Only whole file systems count, not bind mounts of a folder inside one.
// Sorted by path, one mount point per device, so the first entry stays the same between calls.
class SysfsRemovableDrives final : public RemovableDrives
{
public:
    // The folders are parameters so that tests can lay out a tree of their own.
    explicit SysfsRemovableDrives(QString sysBlockDir = QStringLiteral("/sys/block"),
                                  QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"));

    QStringList listRoots() const override;

    // A mount table path with the kernel's octal escapes (\040 for a space) decoded.
    static QString decodeMountPath(const QByteArray &field);

private:
    QString m_sysBlockDir;
    QString m_mountInfoPath;
};
