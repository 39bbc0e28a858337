/*
 * Declares the Qt-backed clipboard that callers reach through the `Clipboard` interface.
 */
#pragma once

#include "platform/Clipboard.h"

class QtClipboard : public Clipboard
{
public:
    void setText(const QString &text) override;
};
