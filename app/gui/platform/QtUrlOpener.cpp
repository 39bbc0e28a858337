#include "gui/platform/QtUrlOpener.h"

#include <QDesktopServices>

bool QtUrlOpener::open(const QUrl &url)
{
    // Only web pages: a link must never start a local program or open a local file.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    return QDesktopServices::openUrl(url);
}
