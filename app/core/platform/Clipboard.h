/*
 * Interface through which the app puts text on the clipboard.
 */
#pragma once

#include <QString>

class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString &text) = 0;
};
