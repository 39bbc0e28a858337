/*
 * Opens http and https links on the desktop, refusing other schemes.
 */
#pragma once

#include "core/platform/UrlOpener.h"

class QtUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override;
};
