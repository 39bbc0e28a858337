/*
 * Shows an organisation's members and pending invitations as two paged lists and sends the changes
 * made to them. TilePager fetches rows through readMemberPage and readInvitePage, and its pageRead
 * signal leads to redraw, which writes the seat line, headings and errors. Changes run through
 * m_actions in two parts: the first does the backend work, including clipboard and audit log,
 * without using the screen, and the second updates the widgets. Role and status changes report
 * only failures here, as member rows are read again when OrgService::changed fires. The counters
 * m_ownRefreshes, m_changesWhileRefreshing and m_inviteCounts sort out answers that overlap or
 * come too late.
 */
#include "gui/screens/RosterScreen.h"

#include "core/config/ConsoleSettings.h"
#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TilePager.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include <memory>

namespace {

constexpr auto linkCopiedDuration = std::chrono::seconds(4);
// The settings key for the member sort order. The constructor reads with it and orderChosen writes
// with it, so both must use the same one.
const QString rosterList = QStringLiteral("roster");

// Texts are built outside the coroutines: GCC 12 fails on some string literals in them.
QString linkCopiedText()
{
    return QStringLiteral("Invite link copied");
}

// Carries the dialog's four texts out of a plain function, so the coroutine that asks contains no
// string literals.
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
    // With 7 active, 3 pending and a limit of 10 the message begins "No free seat: 7 active + 3
    // pending of 10."
    return QStringLiteral(
               "No free seat: %1 active + %2 pending of %3. Buy seats or revoke an invitation first.")
        .arg(active)
        .arg(pending)
        .arg(seatLimit);
}

// Used both when a page of invitations fails and when noFreeSeat cannot get a count. It writes to
// the debug log only; the user sees nothing from here.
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
    // Starts from the count the screen had, which stays in use if the request below throws.
    qsizetype pending = pendingLoaded;
    try {
        QCoro::Task<qsizetype> counting = context.org->rosterService()->pendingInviteCount();
        pending = co_await std::move(counting);
    } catch (...) {
        logInvitationsFailure(currentErrorText());
    }
    // Read after the wait, so a roster change that arrived during the request is counted.
    const int active = context.org->activeSeatCount();
    // The new invitation needs a seat of its own, so the sum must be below the limit. With a limit
    // of 10, 7 active and 2 pending make 9 and pass, while 7 and 3 make 10 and are refused.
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

// The key is the user id that the menu actions send. The status is stored in data as well as in
// the subtitle, so openMemberMenu can test it without taking the text apart.
TileRow memberTile(const RosterMember &member)
{
    TileRow row;
    row.key = member.userId;
    row.title = member.email;
    row.subtitle = member.role + QStringLiteral(" · ") + member.status;
    row.toolTip = member.userId;
    row.hasMenu = true;
    row.data = member.status;
    return row;
}

// The row of `before` as the backend holds it after a resend: a new token and expiry.
RowMap resentRow(RowMap before, const PendingInvite &resent)
{
    // openInviteMenu builds its invitation from this row, so without the new token "Copy link
    // again" would copy the replaced link.
    before["token"] = resent.token.toStdString();
    // Written in UTC with milliseconds: 09:30 at UTC+1 becomes 08:30:00.000Z. inviteSubtitle turns
    // it back into local time for display.
    before["expires_at"] = resent.expiresAt.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return before;
}

// The key is the invitation's id, by which the pager's row, remove and replace find the entry. The
// token is not in the tile; it is looked up in the pager's row when needed.
TileRow inviteTile(const PendingInvite &invite)
{
    TileRow row;
    row.key = invite.id;
    row.title = invite.email;
    row.subtitle = inviteSubtitle(invite);
    row.hasMenu = true;
    return row;
}

} // namespace

// Creates the widgets and pagers, then the connections, and starts reading last, when everything
// the answers touch exists. Each change of the busy state calls redraw, which locks or unlocks the
// invite button.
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
    // The second argument is the value sent to the backend; invite reads this data and not the
    // visible text.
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
    auto *findRow = new QHBoxLayout;
    findRow->setSpacing(12);
    m_memberFilter = new QLineEdit;
    m_memberFilter->setAccessibleName(QStringLiteral("Filter members"));
    m_memberFilter->setPlaceholderText(QStringLiteral("Filter by e-mail, role or status"));
    m_memberFilter->setClearButtonEnabled(true);
    findRow->addWidget(m_memberFilter, 1);
    m_memberOrderBox = new QComboBox;
    m_memberOrderBox->setAccessibleName(QStringLiteral("Sort members"));
    m_memberOrderBox->addItem(QStringLiteral("Joined"), orderKey(RosterOrder::Joined));
    m_memberOrderBox->addItem(QStringLiteral("E-mail"), orderKey(RosterOrder::Email));
    m_memberOrderBox->addItem(QStringLiteral("Role"), orderKey(RosterOrder::Role));
    if (m_context.settings) {
        const int remembered = m_memberOrderBox->findData(m_context.settings->listSort(rosterList));
        // An unknown or missing key gives index -1, which becomes 0, the "Joined" entry. This
        // happens before orderChosen is connected, so restoring the choice neither saves it again
        // nor restarts the list.
        m_memberOrderBox->setCurrentIndex(std::max(remembered, 0));
    }
    findRow->addWidget(m_memberOrderBox);
    column->addLayout(findRow);
    m_memberList = new TileList(QStringLiteral("Members"));
    m_memberList->setObjectName(QStringLiteral("memberList"));
    column->addWidget(m_memberList);
    // The pager calls the first function for each page, with null as the position for the first
    // one, and the second to turn a row into a tile.
    m_memberPager = new TilePager(
        m_memberList, memberPageRows,
        [this](supabase::Json after, int rows) { return readMemberPage(std::move(after), rows); },
        [](const RowMap &row) { return memberTile(RosterService::memberFromRow(row)); });

    m_invitesHeading = typography::makeSectionHeading(QString());
    m_invitesHeading->setObjectName(QStringLiteral("pendingInvitesHeading"));
    column->addWidget(m_invitesHeading);
    m_inviteList = new TileList(QStringLiteral("Pending invitations"));
    m_inviteList->setObjectName(QStringLiteral("inviteList"));
    m_inviteList->hide();
    column->addWidget(m_inviteList);
    m_invitePager = new TilePager(
        m_inviteList, invitePageRows,
        [this](supabase::Json after, int rows) { return readInvitePage(std::move(after), rows); },
        [](const RowMap &row) { return inviteTile(RosterService::inviteFromRow(row)); });

    m_messageBar = new TransientMessageBar(this);

    connect(m_inviteButton, &QPushButton::clicked, this, [this] { invite(); });
    // Enter goes through the button's click, which does nothing while the button is disabled, so
    // it cannot start a second invitation during a running action.
    connect(m_inviteEmail, &QLineEdit::returnPressed, m_inviteButton, &QPushButton::click);
    connect(m_refreshButton, &QPushButton::clicked, this, &RosterScreen::reload);
    connect(m_context.org.get(), &OrgService::changed, this, &RosterScreen::organisationChanged);
    connect(m_memberPager, &TilePager::pageRead, this, &RosterScreen::showMembers);
    // The signal also reports failed reads, so the error is checked first. The redraw follows
    // because a first page may have brought a new pending count.
    connect(m_invitePager, &TilePager::pageRead, this, [this] {
        if (const std::optional<QString> failure = m_invitePager->error())
            logInvitationsFailure(*failure);
        showInvites();
        redraw();
    });
    connect(m_memberFilter, &QLineEdit::textChanged, m_memberPager, &TilePager::restartSoon);
    connect(m_memberOrderBox, &QComboBox::currentIndexChanged, this, &RosterScreen::orderChosen);
    connect(m_memberList, &TileList::menuRequested, this, &RosterScreen::openMemberMenu);
    connect(m_inviteList, &TileList::menuRequested, this, &RosterScreen::openInviteMenu);

    // Recorded before the first change signal can arrive; otherwise that signal would look like a
    // switch of organisation and clear both lists.
    m_shownOrgId = m_context.org->activeOrgId();
    redraw();
    readMembers();
    loadInvites();
}

void RosterScreen::reload()
{
    readMembers();
    loadInvites();
}

// Two reads side by side: the pager fetches the rows of the list, while refreshRoster renews what
// OrgService holds, from which the seat line is drawn.
void RosterScreen::readMembers()
{
    m_memberPager->reload();
    refreshRoster();
}

// Wraps the service's refresh in a count, so that organisationChanged can tell a change signal
// caused by this screen from news made elsewhere.
QCoro::Task<void> RosterScreen::refreshRoster()
{
    // The screen may be closed during the wait; after it, no field may be touched until this
    // pointer has been checked.
    const QPointer<RosterScreen> alive(this);
    // Raised before the refresh starts, because the change signal may arrive before the wait ends.
    ++m_ownRefreshes;
    QCoro::Task<void> refreshing = m_context.org->refreshRoster();
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    // More news than this refresh's own: a change elsewhere, which the pages read beside it may
    // predate.
    if (--m_ownRefreshes == 0) {
        // One change signal is expected from the refresh itself, so a count of 1 needs nothing and
        // a count of 2 means further news and one more read. With overlapping refreshes only the
        // last to finish decides, and then the count starts again at 0.
        if (m_changesWhileRefreshing > 1)
            m_memberPager->reload();
        m_changesWhileRefreshing = 0;
    }
}

void RosterScreen::organisationChanged()
{
    // Another organisation's invitations are not this one's: none are shown until its own load.
    const std::optional<QString> orgId = m_context.org->activeOrgId();
    const bool switched = orgId != m_shownOrgId;
    // A switch empties both lists at once and reads the members again even during an own refresh,
    // since the pages then on their way were asked for the previous organisation.
    if (switched) {
        m_invitePager->clear();
        m_pendingCount = 0;
        // A count on its way is the other organisation's.
        ++m_inviteCounts;
        // Stored before the new load starts, so a further signal for the same organisation counts
        // as an ordinary change.
        m_shownOrgId = orgId;
        showInvites();
        m_memberPager->clear();
        loadInvites();
    }
    // The roster was read again (a change, another organisation): so are the rows shown. A refresh
    // of this screen's own has its pages read beside it already: reading them again when it
    // ends would drop a next page on its way and read it once more.
    if (m_ownRefreshes > 0 && !switched)
        ++m_changesWhileRefreshing;
    else
        m_memberPager->reload();
    redraw();
}

// With 7 active, 2 pending and a limit of 10 the line starts "Seats: 7 active + 2 pending / 10".
// With none pending it is just "Seats: 7 / 10", and without an organisation the limit is 0 and the
// plan a dash.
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

// Rewrites all texts derived from the current state but leaves the rows alone. Call it after
// changing m_pendingCount or m_invitationText, since neither updates the screen by itself.
void RosterScreen::redraw()
{
    m_seatLine->setText(seatLine(m_context, m_pendingCount));
    m_inviteButton->setEnabled(!m_actions.isBusy());
    m_invitationLabel->setVisible(m_invitationText.has_value());
    m_invitationLabel->setText(m_invitationText.value_or(QString()));

    // The members shown stay as they were loaded last; a failed reload says so above them.
    std::optional<QString> loadError = m_context.org->rosterService()->loadError();
    // The service's error goes first, and the pager's is used only when there is none, so a
    // failure of both reads gives one message.
    if (!loadError)
        loadError = m_memberPager->error();
    m_loadError->setVisible(loadError.has_value());
    m_loadError->setText(loadError ? QStringLiteral("Could not load the roster: ") + *loadError : QString());
    // Only a filter explains an empty list this way. A filter of spaces alone counts as none.
    m_memberList->setPlaceholderText(
        m_memberFilter->text().trimmed().isEmpty() ? QString() : QStringLiteral("No member matches"));

    // Only owners and admins can read invitations: for anyone else "(0)" would be untrue.
    m_invitesHeading->setVisible(m_context.org->isAdmin());
    m_invitesHeading->setText(QStringLiteral("Pending invitations (%1)").arg(m_pendingCount));
}

void RosterScreen::showInvites()
{
    // Goes by the rows present and not by m_pendingCount, so an empty list takes up no space
    // beneath its heading.
    m_inviteList->setVisible(m_inviteList->tiles()->rowCount() > 0);
}

// These keys are the data of the sort box and are also saved in the settings. Changing one makes a
// remembered choice unknown, and the list falls back to "Joined".
QString RosterScreen::orderKey(RosterOrder order)
{
    switch (order) {
    case RosterOrder::Email:
        return QStringLiteral("email");
    case RosterOrder::Role:
        return QStringLiteral("role");
    case RosterOrder::Joined:
        break;
    }
    return QStringLiteral("joined");
}

RosterOrder RosterScreen::memberOrder() const
{
    const QString key = m_memberOrderBox->currentData().toString();
    // The reverse of orderKey. A new order has to be added to this list too, or choosing it would
    // sort by Joined.
    for (const RosterOrder order : {RosterOrder::Email, RosterOrder::Role})
        if (key == orderKey(order))
            return order;
    return RosterOrder::Joined;
}

void RosterScreen::orderChosen()
{
    if (m_context.settings)
        m_context.settings->rememberListSort(rosterList, orderKey(memberOrder()));
    // A restart and not a further page: the position reached in one order means nothing in
    // another.
    m_memberPager->restart();
}

QCoro::Task<KeysetPage> RosterScreen::readMemberPage(supabase::Json after, int rows)
{
    // Filter and order are read when the page is requested. Whoever changes either must restart
    // the pager, or the next page would continue a different list.
    return m_context.org->rosterService()->memberPage(m_memberFilter->text(), memberOrder(), std::move(after),
                                                      rows);
}

void RosterScreen::showMembers()
{
    // The rows shown stay; the next scroll asks again.
    if (const std::optional<QString> failure = m_memberPager->error())
        qCDebug(lcRoster).noquote() << QStringLiteral("[Roster] members: ") + *failure;
    redraw();
}

QMenu *RosterScreen::newRowMenu(const QString &name)
{
    // One row menu at a time; it goes when closed.
    if (m_rowMenu)
        m_rowMenu->deleteLater();
    // The menu belongs to the screen, so it is destroyed with it if the tab closes while the menu
    // is open.
    auto *menu = new QMenu(this);
    menu->setObjectName(name);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_rowMenu = menu;
    return menu;
}

void RosterScreen::openMemberMenu(int row, QPoint position)
{
    TileListModel *tiles = m_memberList->tiles();
    // The row number comes from the view, so it is checked against the model before use.
    if (row < 0 || row >= tiles->rowCount())
        return;
    const TileRow &member = tiles->row(row);
    QMenu *menu = newRowMenu(QStringLiteral("memberMenu"));
    menu->setAccessibleName(QStringLiteral("Member actions for ") + member.title);
    // Copied out of the tile, because the menu stays open after this method returns and a reload
    // may replace the model's rows meanwhile.
    const QString userId = member.key;
    connect(menu->addAction(QStringLiteral("Make admin")), &QAction::triggered, this,
            [this, userId] { changeRole(userId, QStringLiteral("admin")); });
    connect(menu->addAction(QStringLiteral("Make employee")), &QAction::triggered, this,
            [this, userId] { changeRole(userId, QStringLiteral("employee")); });
    // A disabled member (deactivated or terminated) can only be taken back.
    if (member.data.toString() == u"disabled")
        connect(menu->addAction(QStringLiteral("Reactivate")), &QAction::triggered, this,
                [this, userId] { reactivate(userId); });
    else
        connect(menu->addAction(QStringLiteral("Deactivate")), &QAction::triggered, this,
                [this, userId] { deactivate(userId); });
    // Returns at once; the chosen action runs later, from the values its connection captured.
    menu->popup(position);
}

void RosterScreen::openInviteMenu(int row, QPoint position)
{
    // One change at a time: the lines stay as they are until it has been answered.
    if (m_actions.isBusy() || row < 0 || row >= m_inviteList->tiles()->rowCount())
        return;
    // The tile has only the display texts and the id, while the token needed for the link is in
    // the pager's row. Without such a row no menu opens.
    const RowMap *read = m_invitePager->row(m_inviteList->tiles()->row(row).key);
    if (!read)
        return;
    // A full copy, which the actions capture by value: they still name the same invitation if the
    // list is read again while the menu is open.
    const PendingInvite invite = RosterService::inviteFromRow(*read);
    QMenu *menu = newRowMenu(QStringLiteral("inviteMenu"));
    menu->setAccessibleName(QStringLiteral("Invitation actions for ") + invite.email);
    connect(menu->addAction(QStringLiteral("Copy link again")), &QAction::triggered, this,
            [this, token = invite.token] { copyLinkAgain(token); });
    connect(menu->addAction(QStringLiteral("Resend")), &QAction::triggered, this,
            [this, invite] { resend(invite); });
    connect(menu->addAction(QStringLiteral("Revoke")), &QAction::triggered, this,
            [this, invite] { revoke(invite); });
    menu->popup(position);
}

void RosterScreen::loadInvites()
{
    m_invitePager->reload();
}

QCoro::Task<KeysetPage> RosterScreen::readInvitePage(supabase::Json after, int rows)
{
    // Fetched before the first wait, so the rest of the coroutine can go on without the screen.
    RosterService *roster = m_context.org->rosterService();
    const QPointer<RosterScreen> alive(this);
    // The first page comes with the count, so that the heading agrees with the rows it heads.
    const bool first = after.is_null();
    // Gives each first page a number of its own. It must be settled before after is moved away
    // below. Later pages get 0 and never touch the count.
    const int counting = first ? ++m_inviteCounts : 0;
    QCoro::Task<KeysetPage> reading = roster->invitePage(std::move(after), rows);
    KeysetPage page = co_await std::move(reading);
    if (first) {
        // If the count throws, the exception ends the whole read, so a first page is not delivered
        // without a matching count.
        QCoro::Task<qsizetype> count = roster->pendingInviteCount();
        const qsizetype pending = co_await std::move(count);
        // Only the newest first page may set the count: if read 4 is still waiting when read 5
        // starts, the answer to 4 is ignored. A switch of organisation raises the number too, with
        // the same effect.
        if (alive && counting == m_inviteCounts)
            m_pendingCount = pending;
    }
    co_return page;
}

// Builds the link from the token already loaded. Unlike resend, it asks for no new token and
// writes nothing to the audit log.
void RosterScreen::copyLinkAgain(const QString &token)
{
    if (m_context.platform.clipboard)
        m_context.platform.clipboard->setText(m_context.org->inviteLink(token));
    m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
}

// Takes the invitation by value, because the coroutine still needs it after the dialog, when the
// menu action that passed it may be gone.
QCoro::Task<void> RosterScreen::revoke(PendingInvite invite)
{
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    // Without a way to ask, nothing is revoked: the confirmation is a condition and not a
    // courtesy.
    if (m_actions.isBusy() || !dialogs)
        co_return;
    const RevokeQuestion question = revokeQuestion(invite.email);
    // A named task: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<bool> asking = dialogs->confirm(question.title, question.text, question.cancel, question.go);
    // An empty result means there is no answer to act on, and it ends the coroutine just as a "no"
    // does, before the screen is used again.
    const std::optional<bool> confirmed = co_await m_actions.whileAlive(std::move(asking));
    if (!confirmed || !*confirmed)
        co_return;
    runRevoke(invite);
}

QCoro::Task<void> RosterScreen::runRevoke(const PendingInvite &invite)
{
    OrgService *org = m_context.org.get();
    AuditService *audit = m_context.audit.get();
    // The work captures the services, the id and the finished log line but not the screen, so it
    // can complete after the tab is closed.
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
            if (result.isDone()) {
                // The list may have been read again during the request, with the row already gone
                // and the count already lower. Lowering it only together with the row avoids
                // counting twice: 3 becomes 2, and not 1.
                if (m_invitePager->row(id)) {
                    m_invitePager->remove(id);
                    m_pendingCount = std::max<qsizetype>(m_pendingCount - 1, 0);
                }
                showInvites();
            } else {
                m_messageBar->showMessage(result.message());
            }
            // The removal above shows at once; the reload that follows then brings rows and count
            // from the backend, after a failure as well.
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
    // The id and the log line are copied out of the parameter here, since it is only a reference
    // and the work goes on after the caller has returned.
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
            // The row on screen may no longer match the backend, so the list is read again and
            // nothing is replaced locally.
            if (result.isFailed()) {
                m_messageBar->showMessage(result.message());
                // Refused mostly because it was accepted, revoked or expired meanwhile.
                loadInvites();
                return;
            }
            const PendingInvite &resent = result.value();
            // Only a row still in the list is updated, so one that vanished meanwhile does not
            // come back. The pending count stays, because the invitation keeps its place and only
            // its token and expiry change.
            if (const RowMap *before = m_invitePager->row(resent.id))
                m_invitePager->replace(resent.id, resentRow(*before, resent));
            redraw();
            m_messageBar->showMessage(newLinkCopiedText(), linkCopiedDuration);
        });
}

QCoro::Task<void> RosterScreen::invite()
{
    // Address and role are read before the work starts, so typing during the request does not
    // change who is invited.
    const QString email = m_inviteEmail->text();
    // An entry without data falls back to the role with fewer rights.
    const QString role = m_role->currentData().toString().isEmpty() ? QStringLiteral("employee")
                                                                    : m_role->currentData().toString();
    // The context outlives every screen: a created invitation is copied and logged even when
    // the tab has been left meanwhile. Only what the screen shows needs the screen.
    AppContext &context = m_context;
    // A refusal for want of seats shows in the message bar; the invitation result keeps what it had.
    auto seatsTaken = std::make_shared<bool>(false);
    return m_actions.run(
        [&context, email, role, logLine = invitedLogLine(email), pendingLoaded = m_pendingCount,
         seatsTaken]() -> QCoro::Task<Result<QString>> {
            // Asked before anything is created, so a refusal leaves no invitation behind. The
            // count last loaded goes along as the fallback.
            const std::optional<QString> noSeat = co_await noFreeSeat(context, pendingLoaded);
            if (noSeat) {
                *seatsTaken = true;
                // The refusal travels as an ordinary failed result; only seatsTaken tells the
                // callback that it came from this check and not from createInvite.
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
            // The label keeps the link, or the reason for the failure, where it can be selected
            // and copied, while the message bar only confirms briefly.
            m_invitationText = result.isDone() ? result.value() : result.message();
            redraw();
            if (result.isDone()) {
                m_messageBar->showMessage(linkCopiedText(), linkCopiedDuration);
                // The new row and the raised count both come from this read; m_pendingCount is not
                // changed by hand.
                loadInvites();
            }
        });
}

// A success needs no message of its own: the change shows in the member's row once the list has
// been read again.
void RosterScreen::showChangeFailure(const Result<> &result)
{
    if (result.isFailed())
        m_messageBar->showMessage(result.message());
}

// The id and role are copied into the work, which uses OrgService directly and not the screen. The
// row keeps showing the old role until the members are read again, so a failure leaves nothing to
// undo.
QCoro::Task<void> RosterScreen::changeRole(QString userId, QString role)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId, role] { return org->updateMemberRole(userId, role); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}

// The tile's status is not changed here. Only when the row has been read again as "disabled" does
// its menu offer "Reactivate" instead of "Deactivate".
QCoro::Task<void> RosterScreen::deactivate(QString userId)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId] { return org->deactivateMember(userId); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}

// The counterpart of deactivate, offered only for a row whose status is "disabled". A failure
// shows the service's message and leaves the row as it is.
QCoro::Task<void> RosterScreen::reactivate(QString userId)
{
    OrgService *org = m_context.org.get();
    return m_actions.run([org, userId] { return org->reactivateMember(userId); },
                         [this](const Result<> &result) { showChangeFailure(result); });
}
