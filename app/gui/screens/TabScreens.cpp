/*
 * Holds the table of console tabs and builds the screen behind each one. ShellScreen fills its
 * rail from the table, so a row's position is at once its rail index and its Ctrl+digit shortcut.
 * The key in each row is what goes into the settings, and tabWithKey() turns it back into a tab on
 * the next run.
 */
#include "gui/screens/TabScreens.h"

#include "gui/screens/AuditScreen.h"
#include "gui/screens/BillingScreen.h"
#include "gui/screens/CardsScreen.h"
#include "gui/screens/KioskScreen.h"
#include "gui/screens/PolicyScreen.h"
#include "gui/screens/RosterScreen.h"
#include "gui/screens/ScoreboardScreen.h"
#include "gui/screens/SegmentsScreen.h"
#include "gui/screens/WipeScreen.h"

#include "gui/widgets/Icons.h"

// Screens of the tabs: include the header here and add the tab's line to createTabScreen().

const QList<TabInfo> &kestrinTabs()
{
    // Row order must match the KestrinTab values, since tabInfo() and the rail use the enum value
    // as an index: Segments, in the fifth row, needs value 4 and opens with Ctrl+5. Changing a key
    // makes a tab saved under the old one unrecognised.
    static const QList<TabInfo> tabs = {
        {KestrinTab::kiosk, QStringLiteral("Kiosk"), icons::usb, QStringLiteral("kiosk")},
        {KestrinTab::roster, QStringLiteral("Roster"), icons::group, QStringLiteral("roster")},
        {KestrinTab::policy, QStringLiteral("Policy"), icons::policy, QStringLiteral("policy")},
        {KestrinTab::cards, QStringLiteral("Cards"), icons::badge, QStringLiteral("cards")},
        {KestrinTab::segments, QStringLiteral("Segments"), icons::segment, QStringLiteral("segments")},
        {KestrinTab::scoreboard, QStringLiteral("Scoreboard"), icons::leaderboard,
         QStringLiteral("scoreboard")},
        {KestrinTab::audit, QStringLiteral("Audit"), icons::history, QStringLiteral("audit")},
        {KestrinTab::billing, QStringLiteral("Billing"), icons::creditCard, QStringLiteral("billing")},
        {KestrinTab::wipe, QStringLiteral("Wipe"), icons::deleteForever, QStringLiteral("wipe")},
    };
    return tabs;
}

const TabInfo &tabInfo(KestrinTab tab)
{
    return kestrinTabs().at(static_cast<int>(tab));
}

std::optional<KestrinTab> tabWithKey(const QString &key)
{
    for (const TabInfo &info : kestrinTabs()) {
        if (info.key == key)
            return info.tab;
    }
    // An unknown key is not an error: ShellScreen then keeps the tab it had selected.
    return std::nullopt;
}

QWidget *createTabScreen(KestrinTab tab, AppContext &context, QWidget *parent)
{
    // Case order is free here, unlike the table's. Without a default, compilers can warn about a
    // tab that has no case; reaching Q_UNREACHABLE() in a release build is undefined behaviour.
    switch (tab) {
    case KestrinTab::kiosk:
        return new KioskScreen(context, parent);
    case KestrinTab::roster:
        return new RosterScreen(context, parent);
    case KestrinTab::policy:
        return new PolicyScreen(context, parent);
    case KestrinTab::cards:
        return new CardsScreen(context, parent);
    case KestrinTab::billing:
        return new BillingScreen(context, parent);
    case KestrinTab::segments:
        return new SegmentsScreen(context, parent);
    case KestrinTab::scoreboard:
        return new ScoreboardScreen(context, parent);
    case KestrinTab::audit:
        return new AuditScreen(context, parent);
    case KestrinTab::wipe:
        return new WipeScreen(context, parent);
    }
    Q_UNREACHABLE();
    return nullptr;
}
