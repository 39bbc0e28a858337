#pragma once

#include "core/services/KeysetPage.h"
#include "core/services/OrgService.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <supabase/Json.h>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class TileList;
class TilePager;
class TransientMessageBar;
struct AppContext;

// The Roster tab: seats in use, invitations by e-mail (the link goes to the clipboard), the
// members of the active organisation with their role and status changes, and the invitations
// still waiting to be accepted (link copied again, resent with a new link, or revoked). An
// invitation waiting holds a seat: none is sent while active members and invitations fill them.
// The members are read page by page as their list scrolls, filtered and ordered by the backend,
// so that an organisation of thousands opens at once and a filter finds members not yet read.
class RosterScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit RosterScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the roster and the pending invitations again, as Refresh does.
    void reload() override;

    bool isBusy() const { return m_actions.isBusy(); }
    TransientMessageBar *messageBar() const { return m_messageBar; }

    // "Seats: 3 / 10 · plan pro" for the active organisation ("0 / 0 · plan —" without one);
    // with pending invitations "Seats: 3 active + 1 pending / 10 · plan pro".
    static QString seatLine(const AppContext &context, qsizetype pending = 0);
    // How many invitations are pending, as the backend counted them last.
    qsizetype pendingInviteCount() const { return m_pendingCount; }

    // Rows read per page as the member list scrolls.
    static constexpr int memberPageRows = 100;
    // Rows read per page as the invitation list scrolls.
    static constexpr int invitePageRows = 50;
    // The orders offered, as the settings keep them.
    static QString orderKey(RosterOrder order);

private:
    QCoro::Task<void> invite();
    void showChangeFailure(const Result<> &result);
    QCoro::Task<void> changeRole(QString userId, QString role);
    QCoro::Task<void> deactivate(QString userId);
    QCoro::Task<void> reactivate(QString userId);
    // Reads the invitations again from the newest, as many as are shown now (at least a page),
    // with their count.
    void loadInvites();
    QCoro::Task<KeysetPage> readInvitePage(supabase::Json after, int rows);
    QCoro::Task<void> revoke(PendingInvite invite);
    QCoro::Task<void> runRevoke(const PendingInvite &invite);
    QCoro::Task<void> resend(const PendingInvite &invite);
    void copyLinkAgain(const QString &token);
    void organisationChanged();
    // Reads the member pages and, beside them, the whole roster (for the seat line).
    void readMembers();
    QCoro::Task<void> refreshRoster();
    void redraw();
    void showInvites();
    QCoro::Task<KeysetPage> readMemberPage(supabase::Json after, int rows);
    void showMembers();
    RosterOrder memberOrder() const;
    void orderChosen();
    void openMemberMenu(int row, QPoint position);
    void openInviteMenu(int row, QPoint position);
    QMenu *newRowMenu(const QString &name);

    AppContext &m_context;
    // One change at a time: an invitation, a member's change or a revocation.
    ScreenActions m_actions;
    // The link of the last invitation, or why it was not created.
    std::optional<QString> m_invitationText;
    // The organisation whose members and invitations are shown.
    std::optional<QString> m_shownOrgId;
    // How many invitations are pending, counted with the first page that shows: a count read
    // for a page that a newer read overtook is dropped with it.
    qsizetype m_pendingCount = 0;
    int m_inviteCounts = 0;

    QLabel *m_seatLine;
    QLineEdit *m_inviteEmail;
    QComboBox *m_role;
    QPushButton *m_inviteButton;
    QPushButton *m_refreshButton;
    QLabel *m_invitationLabel;
    QLabel *m_loadError;
    QLineEdit *m_memberFilter;
    QComboBox *m_memberOrderBox;
    TileList *m_memberList;
    // The members as the backend filters and orders them, a page at a time.
    TilePager *m_memberPager;
    // Roster refreshes this screen started with a read of the member pages, and the roster
    // changes seen while they ran.
    int m_ownRefreshes = 0;
    int m_changesWhileRefreshing = 0;
    QLabel *m_invitesHeading;
    TileList *m_inviteList;
    TilePager *m_invitePager;
    QPointer<QMenu> m_rowMenu;
    TransientMessageBar *m_messageBar;
};
