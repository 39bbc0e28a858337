#include "gui/screens/RosterScreen.h"

#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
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

#include <memory>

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

QString newLinkCopiedText()
{
    return QStringLiteral("New invite link copied: the old link no longer works");
}

QString resentLogLine(const QString &email)
{
    return QStringLiteral("Resent invite ") + email;
}

// Invitations hold seats too: one accepted takes a seat at once.
QString noFreeSeatText(int active, qsizetype pending, int seatLimit)
{
    return QStringLiteral(
               "No free seat: %1 active + %2 pending of %3. Buy seats or revoke an invitation first.")
        .arg(active)
        .arg(pending)
        .arg(seatLimit);
}

void logInvitationsFailure(const QString &error)
{
    qCDebug(lcRoster).noquote() << QStringLiteral("[Roster] invitations: ") + error;
}

// Why an invitation must not be sent, counted with the invitations as the backend holds them now
// (those last loaded when it cannot be asked); nothing when a seat is free. Without an
// organisation to administer the service itself refuses.
QCoro::Task<std::optional<QString>> noFreeSeat(AppContext &context, qsizetype pendingLoaded)
{
    const std::optional<OrgMembership> org = context.org->activeOrg();
    if (!org || !org->isAdmin())
        co_return std::nullopt;
    qsizetype pending = pendingLoaded;
    try {
        const QList<PendingInvite> invites = co_await context.org->pendingInvites();
        pending = invites.size();
    } catch (...) {
        logInvitationsFailure(currentErrorText());
    }
    const int active = context.org->activeSeatCount();
    if (active + pending < org->seatLimit)
        co_return std::nullopt;
    co_return noFreeSeatText(active, pending, org->seatLimit);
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

QString RosterScreen::seatLine(const AppContext &context, qsizetype pending)
{
    const std::optional<OrgMembership> org = context.org->activeOrg();
    const int active = context.org->activeSeatCount();
    const QString used = pending > 0 ? QStringLiteral("%1 active + %2 pending").arg(active).arg(pending)
                                     : QString::number(active);
    return QStringLiteral("Seats: %1 / %2 · plan %3")
        .arg(used)
        .arg(org ? org->seatLimit : 0)
        .arg(org ? org->planTier : QStringLiteral("—"));
}

void RosterScreen::redraw()
{
    m_seatLine->setText(seatLine(m_context, m_invites.size()));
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
    connect(menu->addAction(QStringLiteral("Resend")), &QAction::triggered, this,
            [this, invite] { resend(invite); });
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

QCoro::Task<void> RosterScreen::resend(const PendingInvite &invite)
{
    RosterService *roster = m_context.org->rosterService();
    // As for an invitation: the new link is copied and logged even when the tab was left.
    AppContext &context = m_context;
    return m_actions.run(
        [&context, roster, id = invite.id,
         logLine = resentLogLine(invite.email)]() -> QCoro::Task<Result<PendingInvite>> {
            Result<PendingInvite> result = co_await roster->resendInvite(id);
            if (result.isDone()) {
                if (context.platform.clipboard)
                    context.platform.clipboard->setText(roster->inviteLink(result.value().token));
                co_await context.audit->log(logLine);
            }
            co_return result;
        },
        [this](const Result<PendingInvite> &result) {
            if (result.isFailed()) {
                m_messageBar->showMessage(result.message());
                // Refused mostly because it was accepted, revoked or expired meanwhile.
                loadInvites();
                return;
            }
            const PendingInvite &resent = result.value();
            for (PendingInvite &pending : m_invites) {
                if (pending.id == resent.id)
                    pending = resent;
            }
            redraw();
            m_messageBar->showMessage(newLinkCopiedText(), linkCopiedDuration);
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
    // A refusal for want of seats shows in the message bar; the invitation result keeps what it had.
    auto seatsTaken = std::make_shared<bool>(false);
    return m_actions.run(
        [&context, email, role, logLine = invitedLogLine(email), pendingLoaded = m_invites.size(),
         seatsTaken]() -> QCoro::Task<Result<QString>> {
            const std::optional<QString> noSeat = co_await noFreeSeat(context, pendingLoaded);
            if (noSeat) {
                *seatsTaken = true;
                co_return Result<QString>::failed(FailureKind::Conflict, *noSeat);
            }
            Result<QString> result = co_await context.org->createInvite(email, role);
            if (result.isDone()) {
                if (context.platform.clipboard)
                    context.platform.clipboard->setText(result.value());
                co_await context.audit->log(logLine);
            }
            co_return result;
        },
        [this, seatsTaken](const Result<QString> &result) {
            if (*seatsTaken) {
                m_messageBar->showMessage(result.message());
                return;
            }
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
