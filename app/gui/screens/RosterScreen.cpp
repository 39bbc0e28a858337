#include "gui/screens/RosterScreen.h"

#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/ListTile.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr auto linkCopiedDuration = std::chrono::seconds(4);

// Texts are built outside the coroutines: GCC 12 fails on some string literals in them.
QString linkCopiedText()
{
    return QStringLiteral("Invite link copied");
}

struct RevokeQuestion
{
    QString title;
    QString text;
    QString cancel;
    QString go;
};

RevokeQuestion revokeQuestion(const QString &email)
{
    return {
        QStringLiteral("Revoke invitation?"),
        QStringLiteral("The invitation link sent to %1 will stop working. They can be invited again later.")
            .arg(email),
        QStringLiteral("Cancel"), QStringLiteral("Revoke")};
}

QString revokedLogLine(const QString &email)
{
    return QStringLiteral("Revoked invite ") + email;
}

// "employee · expires 22 Dec 2026, 09:30", in local time.
QString inviteSubtitle(const PendingInvite &invite)
{
    return invite.role + QStringLiteral(" · expires ")
        + invite.expiresAt.toLocalTime().toString(QStringLiteral("d MMM yyyy, HH:mm"));
}

} // namespace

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

    m_invitesHeading = typography::makeSectionHeading(QString());
    m_invitesHeading->setObjectName(QStringLiteral("pendingInvitesHeading"));
    column->addWidget(m_invitesHeading);
    m_inviteRows = new QVBoxLayout;
    m_inviteRows->setSpacing(4);
    column->addLayout(m_inviteRows);

    m_messageBar = new TransientMessageBar(this);

    connect(m_inviteButton, &QPushButton::clicked, this, [this] { invite(); });
    connect(m_inviteEmail, &QLineEdit::returnPressed, m_inviteButton, &QPushButton::click);
    connect(m_refreshButton, &QPushButton::clicked, this, &RosterScreen::reload);
    connect(m_context.org.get(), &OrgService::changed, this, &RosterScreen::organisationChanged);

    m_invitesOrgId = m_context.org->activeOrgId();
    redraw();
    m_context.org->refreshRoster();
    loadInvites();
}

void RosterScreen::reload()
{
    m_context.org->refreshRoster();
    loadInvites();
}

void RosterScreen::organisationChanged()
{
    // Another organisation's invitations are not this one's: none are shown until its own load.
    const std::optional<QString> orgId = m_context.org->activeOrgId();
    if (orgId != m_invitesOrgId) {
        m_invites.clear();
        m_invitesOrgId = orgId;
        loadInvites();
    }
    redraw();
}

QString RosterScreen::seatLine(const AppContext &context)
{
    const std::optional<OrgMembership> org = context.org->activeOrg();
    return QStringLiteral("Seats: %1 / %2 · plan %3")
        .arg(context.org->activeSeatCount())
        .arg(org ? org->seatLimit : 0)
        .arg(org ? org->planTier : QStringLiteral("—"));
}

void RosterScreen::redraw()
{
    QString seats = seatLine(m_context);
    if (!m_invites.isEmpty())
        seats += QStringLiteral(" · %1 pending").arg(m_invites.size());
    m_seatLine->setText(seats);
    m_inviteButton->setEnabled(!m_busy);
    m_invitationLabel->setVisible(m_invitationResult.has_value());
    m_invitationLabel->setText(m_invitationResult ? m_invitationResult->text() : QString());

    while (QLayoutItem *item = m_memberRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster)
        m_memberRows->addWidget(memberRow(member));

    // Only owners and admins can read invitations: for anyone else "(0)" would be untrue.
    m_invitesHeading->setVisible(m_context.org->isAdmin());
    m_invitesHeading->setText(QStringLiteral("Pending invitations (%1)").arg(m_invites.size()));
    while (QLayoutItem *item = m_inviteRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PendingInvite &invite : std::as_const(m_invites))
        m_inviteRows->addWidget(inviteRow(invite));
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
    auto *menu = new QMenu(menuButton);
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

QWidget *RosterScreen::inviteRow(const PendingInvite &invite)
{
    auto *tile = new ListTile(invite.email, inviteSubtitle(invite));
    tile->setObjectName(QStringLiteral("inviteRow"));
    tile->setProperty("inviteId", invite.id);

    auto *menuButton = controls::makeIconButton(icons::moreVertical, QStringLiteral("Invitation actions"));
    menuButton->setAccessibleName(QStringLiteral("Invitation actions for ") + invite.email);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // One revocation at a time: the lines stay as they are until it has been answered.
    menuButton->setEnabled(!m_revoking);
    auto *menu = new QMenu(menuButton);
    connect(menu->addAction(QStringLiteral("Copy link again")), &QAction::triggered, this,
            [this, token = invite.token] { copyLinkAgain(token); });
    connect(menu->addAction(QStringLiteral("Revoke")), &QAction::triggered, this,
            [this, invite] { revoke(invite); });
    menuButton->setMenu(menu);
    tile->setTrailing(menuButton);
    return tile;
}

QCoro::Task<void> RosterScreen::loadInvites()
{
    QPointer<RosterScreen> self(this);
    OrgService *org = m_context.org.get();
    const int load = ++m_invitesLoads;
    const std::optional<QString> orgId = org->activeOrgId();
    QList<PendingInvite> invites;
    try {
        invites = co_await org->pendingInvites();
    } catch (const std::exception &error) {
        // The list shown before stays.
        qDebug().noquote() << QStringLiteral("[Roster] invitations: ") + errorText(error);
        co_return;
    }
    if (!self || load != m_invitesLoads || org->activeOrgId() != orgId)
        co_return;
    m_invites = invites;
    redraw();
}

void RosterScreen::copyLinkAgain(const QString &token)
{
    if (m_context.platform.clipboard)
        m_context.platform.clipboard->setText(m_context.org->inviteLink(token));
    m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
}

QCoro::Task<void> RosterScreen::revoke(PendingInvite invite)
{
    if (m_revoking)
        co_return;
    QPointer<RosterScreen> self(this);
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    OrgService *org = m_context.org.get();
    AuditService *audit = m_context.audit.get();
    if (!dialogs)
        co_return;
    const RevokeQuestion question = revokeQuestion(invite.email);
    const bool confirmed
        = co_await dialogs->confirm(question.title, question.text, question.cancel, question.go);
    if (!self || !confirmed)
        co_return;
    m_revoking = true;
    redraw();

    const ActionResult result = co_await org->revokeInvite(invite.id);
    // The invitation is gone whether or not the tab is still shown: the log says so either way.
    if (result.isDone())
        co_await audit->log(revokedLogLine(invite.email));
    if (!self)
        co_return;
    m_revoking = false;
    if (result.isDone())
        m_invites.removeIf([&](const PendingInvite &pending) { return pending.id == invite.id; });
    else
        m_messageBar->showMessage(result.message());
    redraw();
    // A refused revocation usually means the invitation was accepted or expired meanwhile.
    loadInvites();
}

QCoro::Task<void> RosterScreen::invite()
{
    if (m_busy)
        co_return;
    QPointer<RosterScreen> self(this);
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

    if (!result.isCreated())
        co_return;
    if (context.platform.clipboard)
        context.platform.clipboard->setText(result.text());
    co_await context.audit->log(QStringLiteral("Invite ") + email);
    if (self) {
        m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
        loadInvites();
    }
}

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
    if (self && result.isFailed())
        m_messageBar->showMessage(result.message());
}
