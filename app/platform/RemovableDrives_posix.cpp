/*
 * Makes the sysfs reader the drive source behind `RemovableDrives::system()`.
 */
#include "platform/RemovableDrives.h"
#include "platform/SysfsRemovableDrives.h"

std::unique_ptr<RemovableDrives> RemovableDrives::system()
{
    return std::make_unique<SysfsRemovableDrives>();
}
