/*
 * Locates the per-user application data folder and the documents folder.
 */
#pragma once

#include "core/platform/WellKnownFolders.h"

class QtWellKnownFolders : public WellKnownFolders
{
public:
    QString applicationData() const override;
    QString documents() const override;
};
