/*
 * Shows the seats and members of the active organisation and lets the user invite, change roles
 * and deactivate. The screen keeps no roster of its own: `OrgService::changed` leads to `redraw`,
 * which rebuilds the labels and rows from what the service holds. The actions are coroutines
 * started by clicks, and each takes a QPointer to the screen before its first await, because the
 * screen can be destroyed while the backend answers. `m_busy` and `m_invitationResult` are the
 * screen's own state, and a change to either needs a `redraw` to show.
 */
#include "screens/RosterScreen.h"

#include "platform/Clipboard.h"
#include "services/AppContext.h"
#include "services/AuditService.h"
#include "services/OrgService.h"
#include "widgets/Controls.h"
#include "widgets/Icons.h"
#include "widgets/ListTile.h"
#include "widgets/ScrollPage.h"
#include "widgets/TransientMessageBar.h"
#include "widgets/Typography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

RosterScreen::RosterScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("rosterScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("Auth · org roster")));
    m_seatLine = new QLabel;
    m_seatLine->setObjectName(QStringLiteral("seatLine"));
    column->addWidget(m_seatLine);

    m_inviteEmail = controls::addTextField(column, QStringLiteral("Invite email"));
    m_inviteEmail->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_role = controls::addDropDown(column, QStringLiteral("Role"));
    m_role->addItem(QStringLiteral("employee"), QStringLiteral("employee"));
    m_role->addItem(QStringLiteral("admin"), QStringLiteral("admin"));

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    m_inviteButton = controls::makeButton(QStringLiteral("Invite seat"), controls::ButtonStyle::Filled);
    m_refreshButton = controls::makeButton(QStringLiteral("Refresh"), controls::ButtonStyle::Outlined);
    actions->addWidget(m_inviteButton);
    actions->addWidget(m_refreshButton);
    actions->addStretch(1);
    column->addLayout(actions);

    m_invitationLabel = new QLabel;
    m_invitationLabel->setObjectName(QStringLiteral("invitationResult"));
    m_invitationLabel->setAccessibleName(QStringLiteral("Invitation"));
    // A QLabel guesses the format by default; plain text keeps markup in a result from being
    // rendered.
    m_invitationLabel->setTextFormat(Qt::PlainText);
    m_invitationLabel->setWordWrap(true);
    m_invitationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_invitationLabel->setFont(typography::bodyFont(12));
    m_invitationLabel->hide();
    column->addWidget(m_invitationLabel);

    column->addWidget(typography::makeSectionHeading(QStringLiteral("Members")));
    m_memberRows = new QVBoxLayout;
    m_memberRows->setSpacing(4);
    column->addLayout(m_memberRows);

    m_messageBar = new TransientMessageBar(this);

    connect(m_inviteButton, &QPushButton::clicked, this, [this] { invite(); });
    // Return goes through the button rather than straight to `invite`, because `click` does
    // nothing on a disabled button. Disabling the button while busy therefore blocks both ways in.
    connect(m_inviteEmail, &QLineEdit::returnPressed, m_inviteButton, &QPushButton::click);
    connect(m_refreshButton, &QPushButton::clicked, this, &RosterScreen::reload);
    connect(m_context.org.get(), &OrgService::changed, this, &RosterScreen::redraw);

    // Draws what the service already holds, so the page is filled before the refresh; the
    // connection above is in place by then and catches a change the refresh signals.
    redraw();
    m_context.org->refreshRoster();
}

void RosterScreen::reload()
{
    m_context.org->refreshRoster();
}

QString RosterScreen::seatLine(const AppContext &context)
{
    const std::optional<OrgMembership> org = context.org->activeOrg();
    // With 3 active seats, a limit of 10 and the plan "team" this reads "Seats: 3 / 10 · plan
    // team". Without an active organisation the limit is 0 and the plan a dash.
    return QStringLiteral("Seats: %1 / %2 · plan %3")
        .arg(context.org->activeSeatCount())
        .arg(org ? org->seatLimit : 0)
        .arg(org ? org->planTier : QStringLiteral("—"));
}

void RosterScreen::redraw()
{
    m_seatLine->setText(seatLine(m_context));
    m_inviteButton->setEnabled(!m_busy);
    m_invitationLabel->setVisible(m_invitationResult.has_value());
    m_invitationLabel->setText(m_invitationResult ? m_invitationResult->text() : QString());

    // `takeAt` hands over the layout item, and deleting that item does not delete its widget, so
    // both are deleted. The loop ends when the empty layout returns null.
    while (QLayoutItem *item = m_memberRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster)
        m_memberRows->addWidget(memberRow(member));
}

QWidget *RosterScreen::memberRow(const RosterMember &member)
{
    auto *tile = new ListTile(member.email, member.role + QStringLiteral(" · ") + member.status);
    tile->setObjectName(QStringLiteral("memberRow"));
    tile->setProperty("userId", member.userId);

    auto *menuButton = controls::makeIconButton(icons::moreVertical, QStringLiteral("Member actions"));
    menuButton->setAccessibleName(QStringLiteral("Member actions for ") + member.email);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // `setMenu` does not take ownership; the parent given here makes the menu go away with its
    // row.
    auto *menu = new QMenu(menuButton);
    // The actions fire long after this call, when the `member` reference may be gone, so the
    // lambdas capture a copy of the id.
    const QString userId = member.userId;
    connect(menu->addAction(QStringLiteral("Make admin")), &QAction::triggered, this,
            [this, userId] { changeRole(userId, QStringLiteral("admin")); });
    connect(menu->addAction(QStringLiteral("Make employee")), &QAction::triggered, this,
            [this, userId] { changeRole(userId, QStringLiteral("employee")); });
    connect(menu->addAction(QStringLiteral("Deactivate")), &QAction::triggered, this,
            [this, userId] { deactivate(userId); });
    menuButton->setMenu(menu);
    tile->setTrailing(menuButton);
    return tile;
}

QCoro::Task<void> RosterScreen::invite()
{
    // A QCoro task runs at once up to its first suspension, so `m_busy` is already set when the
    // click handler returns and a second call ends here.
    if (m_busy)
        co_return;
    QPointer<RosterScreen> self(this);
    // Address and role are read before the await: the log entry names the address that was sent,
    // even if the field is edited meanwhile.
    const QString email = m_inviteEmail->text();
    const QString role = m_role->currentData().toString().isEmpty() ? QStringLiteral("employee")
                                                                    : m_role->currentData().toString();
    m_busy = true;
    redraw();

    // The context outlives every screen: a created invitation is copied and logged even when
    // the tab has been left meanwhile. Only what the screen shows needs the screen.
    AppContext &context = m_context;
    const InviteResult result = co_await context.org->createInvite(email, role);
    if (self) {
        m_busy = false;
        m_invitationResult = result;
        redraw();
    }

    // A failed result has been shown in the label by `redraw`; it is neither copied nor logged.
    if (!result.isCreated())
        co_return;
    if (context.platform.clipboard)
        context.platform.clipboard->setText(result.text());
    co_await context.audit->log(QStringLiteral("Invite ") + email);
    // The log call was another suspension, so the earlier check of `self` no longer counts.
    if (self)
        m_messageBar->showMessage(QStringLiteral("Invite link copied"), std::chrono::seconds(4));
}

// The parameters are taken by value because the coroutine outlives the menu action that started
// it: a redraw during the await deletes the row together with its lambdas.
QCoro::Task<void> RosterScreen::changeRole(QString userId, QString role)
{
    QPointer<RosterScreen> self(this);
    const ActionResult result = co_await m_context.org->updateMemberRole(userId, role);
    if (self && result.isFailed())
        m_messageBar->showMessage(result.message());
}

QCoro::Task<void> RosterScreen::deactivate(QString userId)
{
    QPointer<RosterScreen> self(this);
    const ActionResult result = co_await m_context.org->deactivateMember(userId);
    // `self` is tested first, since after the await `m_messageBar` may only be reached through a
    // screen that still exists. A success shows no message here.
    if (self && result.isFailed())
        m_messageBar->showMessage(result.message());
}
