/*
 * Puts text on the system clipboard through the running QGuiApplication.
 */
#include "gui/platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void QtClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}
