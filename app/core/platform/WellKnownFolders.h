#pragma once

#include <QString>

class WellKnownFolders
{
public:
    virtual ~WellKnownFolders() = default;
    // Per-user application data folder ("…/Lorvix/Kestrin"); may not exist yet.
    virtual QString applicationData() const = 0;
    virtual QString documents() const = 0;
};
