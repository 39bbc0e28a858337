#pragma once

#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/platform/FileDialogs.h"
#include "core/platform/RemovableDrives.h"
#include "core/platform/UrlOpener.h"
#include "core/platform/WellKnownFolders.h"

#include <QDateTime>

#include <functional>
#include <memory>

// The desktop facilities the app uses, each behind an interface so tests can stand in.
struct Platform
{
    std::unique_ptr<FileDialogs> fileDialogs;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<WellKnownFolders> folders;
    std::unique_ptr<RemovableDrives> removableDrives;
    std::unique_ptr<ConfirmDialogs> confirmDialogs;
    // The wall clock, for texts that say how long ago something happened; tests fix it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};
