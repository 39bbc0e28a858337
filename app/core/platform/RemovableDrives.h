#pragma once

#include <QStringList>

#include <memory>

// Roots of removable drives, in a stable order: on Windows the drive letters A: to Z: whose
// type is DRIVE_REMOVABLE; on Linux the mount points of removable block devices.
class RemovableDrives
{
public:
    virtual ~RemovableDrives() = default;
    virtual QStringList listRoots() const = 0;

    static std::unique_ptr<RemovableDrives> system();
};
