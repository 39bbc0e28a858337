#include "core/platform/RemovableDrives.h"

#include <windows.h>

namespace {

// The drive letters A: to Z: whose type the system reports as DRIVE_REMOVABLE, in letter order.
// Asking for the type does not touch the medium, so an empty card reader is listed too.
class Win32RemovableDrives final : public RemovableDrives
{
public:
    QStringList listRoots() const override
    {
        QStringList roots;
        for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
            const wchar_t root[] = {letter, L':', L'\\', L'\0'};
            if (GetDriveTypeW(root) == DRIVE_REMOVABLE)
                roots.append(QString::fromWCharArray(root, 3));
        }
        return roots;
    }
};

} // namespace

std::unique_ptr<RemovableDrives> RemovableDrives::system()
{
    return std::make_unique<Win32RemovableDrives>();
}
