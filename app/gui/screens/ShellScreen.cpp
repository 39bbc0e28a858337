#include "gui/screens/ShellScreen.h"

#include "core/config/ConsoleSettings.h"
#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/EmployeeSeatScreen.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/TopBar.h"
#include "gui/widgets/BottomPanel.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/NavigationRail.h"
#include "gui/widgets/PlainLabel.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

ShellScreen::ShellScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("shellScreen"));
    m_pages = new QStackedLayout(this);

    m_console = new QWidget(this);
    auto *consoleColumn = new QVBoxLayout(m_console);
    consoleColumn->setContentsMargins(0, 0, 0, 0);
    consoleColumn->setSpacing(0);

    m_switcher = new QComboBox;
    m_switcher->setObjectName(QStringLiteral("orgSwitcher"));
    m_switcher->setAccessibleName(QStringLiteral("Organization"));
    m_switcher->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_signedInAs = widgets::plainLabel(QString());
    m_signedInAs->setObjectName(QStringLiteral("signedInAs"));
    QFont small = m_signedInAs->font();
    small.setPixelSize(13);
    m_signedInAs->setFont(small);
    m_topBar = new TopBar(context, {m_switcher, m_signedInAs}, m_console);
    consoleColumn->addWidget(m_topBar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    consoleColumn->addLayout(body, 1);

    m_rail = new NavigationRail;
    for (const TabInfo &tab : kestrinTabs())
        m_rail->addDestination(tab.icon, tab.label);
    // A short window scrolls the rail rather than squeezing its destinations.
    auto *railScroll = new QScrollArea(m_console);
    railScroll->setObjectName(QStringLiteral("navigationRail"));
    railScroll->setWidget(m_rail);
    railScroll->setWidgetResizable(true);
    railScroll->setFrameShape(QFrame::NoFrame);
    // Its destinations take the focus, and the area scrolls to the focused one.
    railScroll->setFocusPolicy(Qt::NoFocus);
    railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    railScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    railScroll->setFixedWidth(m_rail->sizeHint().width());
    body->addWidget(railScroll);

    body->addWidget(controls::makeDivider(Qt::Vertical, m_console));

    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 0, 0, 0);
    body->addLayout(m_content, 1);

    m_seat = new EmployeeSeatScreen(context, this);
    m_pages->addWidget(m_console);
    m_pages->addWidget(m_seat);

    connect(m_rail, &NavigationRail::currentChanged, this,
            [this](int index) { selectTab(kestrinTabs().at(index).tab); });
    connect(m_switcher, &QComboBox::activated, this, [this](int index) {
        const QString orgId = m_switcher->itemData(index).toString();
        m_context.org->setActiveOrg(orgId);
    });
    connect(context.org.get(), &OrgService::changed, this, &ShellScreen::rebuild);
    connect(context.auth.get(), &AuthService::changed, this, &ShellScreen::rebuild);
    installShortcuts();
    // The first console of a run opens where the previous run left off.
    if (m_context.settings)
        if (const std::optional<QString> key = m_context.settings->takeTabToRestore())
            m_selected = tabWithKey(*key).value_or(m_selected);
    rebuild();
}

void ShellScreen::installShortcuts()
{
    // Owned by the console page: on the seat page, which has no tabs, they do nothing.
    const QList<TabInfo> &tabs = kestrinTabs();
    for (qsizetype index = 0; index < tabs.size() && index < 9; ++index) {
        const auto digit = static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(index));
        auto *open = new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, digit)), m_console);
        connect(open, &QShortcut::activated, this, [this, tab = tabs[index].tab] { openFromKeyboard(tab); });
    }
    auto *reload = new QShortcut(QKeySequence(Qt::Key_F5), m_console);
    connect(reload, &QShortcut::activated, this, &ShellScreen::reloadTab);
}

bool ShellScreen::panelIsOpen() const
{
    return BottomPanel::isOpenIn(window());
}

void ShellScreen::openFromKeyboard(KestrinTab tab)
{
    if (panelIsOpen())
        return;
    const bool focusInTopBar = m_topBar->isAncestorOf(QApplication::focusWidget());
    selectTab(tab);
    // The old screen goes with whatever had the focus in it: the rail takes the focus, on the
    // tab just opened, one Tab away from that tab's screen.
    if (!focusInTopBar)
        if (RailDestination *destination = m_rail->destination(static_cast<int>(tab)))
            destination->setFocus(Qt::ShortcutFocusReason);
}

void ShellScreen::reloadTab()
{
    if (panelIsOpen())
        return;
    if (auto *reloadable = dynamic_cast<Reloadable *>(m_tabScreen.data()))
        reloadable->reload();
}

bool ShellScreen::showsSeatPage() const
{
    return m_pages->currentWidget() == m_seat;
}

void ShellScreen::selectTab(KestrinTab tab)
{
    m_selected = tab;
    if (m_context.settings)
        m_context.settings->rememberTab(tabInfo(tab).key);
    rebuild();
}

void ShellScreen::rebuild()
{
    const OrgService &org = *m_context.org;
    if (!org.isAdmin()) {
        // The console's tab screen goes with it; the selected tab stays for its return.
        delete m_tabScreen;
        m_pages->setCurrentWidget(m_seat);
        return;
    }
    m_pages->setCurrentWidget(m_console);
    updateSwitcher();

    const auto active = org.activeOrg();
    m_signedInAs->setText(m_context.auth->email().value_or(QString()) + QStringLiteral(" · ")
                          + (active ? active->name : QStringLiteral("No org")));
    m_rail->setCurrentIndex(static_cast<int>(m_selected));

    // A tab's screen stays the same object while its tab and the organisation stay. Another
    // organisation gets a fresh screen: nothing of the previous one stays on show, and its loads
    // still in flight land on a screen that is gone.
    const QString orgId = org.activeOrgId().value_or(QString());
    // Only an organisation the console shows is remembered: the seat page has no switcher to
    // leave one shown there.
    if (m_context.settings && !orgId.isEmpty() && orgId != m_rememberedOrgId) {
        m_context.settings->rememberOrganisation(orgId);
        m_rememberedOrgId = orgId;
    }
    if (m_tabScreen && m_tabScreenTab == m_selected && m_tabScreenOrgId == orgId)
        return;
    delete m_tabScreen;
    m_tabScreen = createTabScreen(m_selected, m_context, m_console);
    m_tabScreenTab = m_selected;
    m_tabScreenOrgId = orgId;
    m_content->addWidget(m_tabScreen);
    m_tabScreen->show();
}

void ShellScreen::updateSwitcher()
{
    const QList<OrgMembership> orgs = m_context.org->orgs();
    m_switcher->setVisible(orgs.size() > 1);
    QStringList labels;
    QStringList ids;
    for (const OrgMembership &membership : orgs) {
        labels.append(membership.name + QStringLiteral(" (") + membership.role + u')');
        ids.append(membership.orgId);
    }
    // Rebuilt only when the entries change: this also runs inside the switcher's own signal.
    bool same = m_switcher->count() == labels.size();
    for (int i = 0; same && i < labels.size(); ++i)
        same = m_switcher->itemText(i) == labels[i] && m_switcher->itemData(i).toString() == ids[i];
    if (!same) {
        const QSignalBlocker blocker(m_switcher);
        m_switcher->clear();
        for (int i = 0; i < labels.size(); ++i)
            m_switcher->addItem(labels[i], ids[i]);
    }
    const QSignalBlocker blocker(m_switcher);
    m_switcher->setCurrentIndex(m_switcher->findData(m_context.org->activeOrgId().value_or(QString())));
}
