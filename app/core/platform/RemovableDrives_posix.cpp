/*
 * Makes system() return the sysfs-based implementation with its default paths.
 */
#include "core/platform/RemovableDrives.h"
#include "core/platform/SysfsRemovableDrives.h"

std::unique_ptr<RemovableDrives> RemovableDrives::system()
{
    return std::make_unique<SysfsRemovableDrives>();
}
