#pragma once

#include "platform/Clipboard.h"
#include "platform/ConfirmDialogs.h"
#include "platform/FileDialogs.h"
#include "platform/RemovableDrives.h"
#include "platform/UrlOpener.h"
#include "platform/WellKnownFolders.h"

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
};
