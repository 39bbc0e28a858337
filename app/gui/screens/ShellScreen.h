#pragma once

#include "gui/screens/TabScreens.h"

#include <QPointer>
#include <QWidget>

class EmployeeSeatScreen;
class NavigationRail;
class QComboBox;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class TopBar;
struct AppContext;

// The console a signed-in user sees: for an owner or administrator of the active
// organisation a top bar and a rail of nine tabs; for everybody else the seat page.
// Keyboard: Ctrl+1 … Ctrl+9 open the tabs in rail order, F5 reloads the shown tab's data.
// With settings, the tab and the organisation shown are remembered for the next run.
class ShellScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ShellScreen(AppContext &context, QWidget *parent = nullptr);

    KestrinTab selectedTab() const { return m_selected; }
    void selectTab(KestrinTab tab);
    // The selected tab's screen, or null while the seat page shows.
    QWidget *tabScreen() const { return m_tabScreen; }
    bool showsSeatPage() const;

private:
    void installShortcuts();
    void openFromKeyboard(KestrinTab tab);
    void reloadTab();
    // A bottom panel over the window takes the keyboard; the shell's keys wait for it.
    bool panelIsOpen() const;
    void rebuild();
    void updateSwitcher();

    AppContext &m_context;
    KestrinTab m_selected = KestrinTab::kiosk;
    QStackedLayout *m_pages;
    QWidget *m_console;
    EmployeeSeatScreen *m_seat;
    TopBar *m_topBar;
    QComboBox *m_switcher;
    QLabel *m_signedInAs;
    NavigationRail *m_rail;
    QVBoxLayout *m_content;
    QPointer<QWidget> m_tabScreen;
    KestrinTab m_tabScreenTab = KestrinTab::kiosk;
    QString m_tabScreenOrgId; // the organisation the tab's screen shows
    QString m_rememberedOrgId;
};
