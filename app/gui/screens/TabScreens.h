#pragma once

#include <QList>
#include <QString>

class QWidget;
struct AppContext;

// The console's tabs, in rail order.
enum class KestrinTab { kiosk, roster, policy, cards, segments, scoreboard, audit, billing, wipe };

struct TabInfo
{
    KestrinTab tab;
    QString label;
    char16_t icon; // Material Icons codepoint
};

// The nine tabs with their rail labels and icons.
const QList<TabInfo> &kestrinTabs();
const TabInfo &tabInfo(KestrinTab tab);

// Creates the screen a tab shows; the shell calls it each time a tab is opened.
QWidget *createTabScreen(KestrinTab tab, AppContext &context, QWidget *parent = nullptr);
