#include "gui/screens/RosterScreen.h"

#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/ListTile.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

QString invitedLogLine(const QString &email)
{
    return QStringLiteral("Invite ") + email;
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
    , m_actions(this, [this](bool) { redraw(); })
{
    setObjectName(QStringLiteral("rosterScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("Auth · org roster")));
    m_seatLine = widgets::plainLabel(QString());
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

    m_invitationLabel = widgets::plainLabel(QString());
    m_invitationLabel->setObjectName(QStringLiteral("invitationResult"));
    m_invitationLabel->setAccessibleName(QStringLiteral("Invitation"));
    m_invitationLabel->setWordWrap(true);
    m_invitationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_invitationLabel->setFont(typography::bodyFont(12));
    m_invitationLabel->hide();
    column->addWidget(m_invitationLabel);

    column->addWidget(typography::makeSectionHeading(QStringLiteral("Members")));
    m_loadError = widgets::plainLabel(QString());
    m_loadError->setObjectName(QStringLiteral("rosterLoadError"));
    m_loadError->setWordWrap(true);
    m_loadError->hide();
    column->addWidget(m_loadError);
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
    m_inviteButton->setEnabled(!m_actions.isBusy());
    m_invitationLabel->setVisible(m_invitationText.has_value());
    m_invitationLabel->setText(m_invitationText.value_or(QString()));

    // The members shown stay as they were loaded last; a failed reload says so above them.
    const std::optional<QString> loadError = m_context.org->rosterService()->loadError();
    m_loadError->setVisible(loadError.has_value());
    m_loadError->setText(loadError ? QStringLiteral("Could not load the roster: ") + *loadError : QString());

    widgets::clearLayout(m_memberRows);
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster)
        m_memberRows->addWidget(memberRow(member));

    // Only owners and admins can read invitations: for anyone else "(0)" would be untrue.
    m_invitesHeading->setVisible(m_context.org->isAdmin());
    m_invitesHeading->setText(QStringLiteral("Pending invitations (%1)").arg(m_invites.size()));
    widgets::clearLayout(m_inviteRows);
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
    // A disabled member (deactivated or terminated) can only be taken back.
    if (member.status == u"disabled")
        connect(menu->addAction(QStringLiteral("Reactivate")), &QAction::triggered, this,
                [this, userId] { reactivate(userId); });
    else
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
    // One change at a time: the lines stay as they are until it has been answered.
    menuButton->setEnabled(!m_actions.isBusy());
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
    OrgService *org = m_context.org.get();
    const std::optional<QString> orgId = org->activeOrgId();
    return m_actions.load(
        m_invitesLoads, [org] { return org->pendingInvites(); },
        [this, orgId](QList<PendingInvite> invites) {
            if (m_context.org->activeOrgId() != orgId)
                return;
            m_invites = std::move(invites);
            redraw();
        },
        [](const Failure &failure) {
            // The list shown before stays.
            qCDebug(lcRoster).noquote() << QStringLiteral("[Roster] invitations: ") + failure.message;
        });
}

void RosterScreen::copyLinkAgain(const QString &token)
{
    if (m_context.platform.clipboard)
        m_context.platform.clipboard->setText(m_context.org->inviteLink(token));
    m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
}

QCoro::Task<void> RosterScreen::revoke(PendingInvite invite)
{
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    if (m_actions.isBusy() || !dialogs)
        co_return;
    const RevokeQuestion question = revokeQuestion(invite.email);
    // A named task: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<bool> asking = dialogs->confirm(question.title, question.text, question.cancel, question.go);
    const std::optional<bool> confirmed = co_await m_actions.whileAlive(std::move(asking));
    if (!confirmed || !*confirmed)
        co_return;
    runRevoke(invite);
}

QCoro::Task<void> RosterScreen::runRevoke(const PendingInvite &invite)
{
    OrgService *org = m_context.org.get();
    AuditService *audit = m_context.audit.get();
    return m_actions.run(
        [org, audit, id = invite.id, logLine = revokedLogLine(invite.email)]() -> QCoro::Task<Result<>> {
            Result<> result = co_await org->revokeInvite(id);
            // The invitation is gone whether or not the tab is still shown: the log says so
            // either way.
            if (result.isDone())
                co_await audit->log(logLine);
            co_return result;
        },
        [this, id = invite.id](const Result<> &result) {
            if (result.isDone())
                m_invites.removeIf([&](const PendingInvite &pending) { return pending.id == id; });
            else
                m_messageBar->showMessage(result.message());
            redraw();
            // A refused revocation usually means the invitation was accepted or expired meanwhile.
            loadInvites();
        });
}

QCoro::Task<void> RosterScreen::invite()
{
    const QString email = m_inviteEmail->text();
    const QString role = m_role->currentData().toString().isEmpty() ? QStringLiteral("employee")
                                                                    : m_role->currentData().toString();
    // The context outlives every screen: a created invitation is copied and logged even when
    // the tab has been left meanwhile. Only what the screen shows needs the screen.
    AppContext &context = m_context;
    return m_actions.run(
        [&context, email, role, logLine = invitedLogLine(email)]() -> QCoro::Task<Result<QString>> {
            Result<QString> result = co_await context.org->createInvite(email, role);
            if (result.isDone()) {
                if (context.platform.clipboard)
                    context.platform.clipboard->setText(result.value());
                co_await context.audit->log(logLine);
            }
            co_return result;
        },
        [this](const Result<QString> &result) {
            m_invitationText = result.isDone() ? result.value() : result.message();
            redraw();
            if (result.isDone()) {
                m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
                loadInvites();
            }
        });
}

void RosterScreen::showChangeFailure(const Result<> &result)
{
    if (result.isFailed())
        m_messageBar->showMessage(result.message());
}

QCoro::Task<void> RosterScreen::changeRole(QString userId, QString role)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId, role] { return org->updateMemberRole(userId, role); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}

QCoro::Task<void> RosterScreen::deactivate(QString userId)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId] { return org->deactivateMember(userId); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}

QCoro::Task<void> RosterScreen::reactivate(QString userId)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId] { return org->reactivateMember(userId); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}
