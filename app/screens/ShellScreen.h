#pragma once

#include "screens/TabScreens.h"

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
};
