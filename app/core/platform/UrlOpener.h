#pragma once

#include <QUrl>

// Opens a web page in the system's browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
};
