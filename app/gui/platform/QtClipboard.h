/*
 * Backs the clipboard interface with Qt's clipboard, for text only.
 */
#pragma once

#include "core/platform/Clipboard.h"

class QtClipboard : public Clipboard
{
public:
    void setText(const QString &text) override;
};
