#pragma once

#include <QList>
#include <QString>

#include <optional>

class QWidget;
struct AppContext;

// The console's tabs, in rail order.
enum class KestrinTab { kiosk, roster, policy, cards, segments, scoreboard, audit, billing, wipe };

struct TabInfo
{
    KestrinTab tab;
    QString label;
    char16_t icon; // Material Icons codepoint
    QString key; // the tab's name in the settings; stays when its label changes
};

// The nine tabs with their rail labels and icons.
const QList<TabInfo> &kestrinTabs();
const TabInfo &tabInfo(KestrinTab tab);
// The tab whose key is `key`, if any.
std::optional<KestrinTab> tabWithKey(const QString &key);

// Creates the screen a tab shows; the shell calls it each time a tab is opened.
QWidget *createTabScreen(KestrinTab tab, AppContext &context, QWidget *parent = nullptr);
