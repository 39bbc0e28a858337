#include "gui/platform/QtWellKnownFolders.h"

#include <QDir>
#include <QStandardPaths>

QString QtWellKnownFolders::applicationData() const
{
    // The roaming application data folder on Windows, ~/.local/share (XDG) elsewhere; with
    // company and product subfolders that do not depend on how the application object is named.
#ifdef _WIN32
    const QString base = qEnvironmentVariable("APPDATA");
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return QDir::cleanPath(base + QStringLiteral("/Lorvix/Kestrin"));
}

QString QtWellKnownFolders::documents() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
