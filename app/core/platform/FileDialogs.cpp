/*
 * Composes the whole message once, as UTF-8, for what() to return.
 */
#include "core/platform/FileDialogs.h"

UnreadableFileError::UnreadableFileError(const QString &fileName, const QString &reason)
    : std::runtime_error(QStringLiteral("Cannot read “%1”: %2").arg(fileName, reason).toStdString())
{
}
