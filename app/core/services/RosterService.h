#pragma once

#include "core/services/KeysetPage.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <supabase/Json.h>

#include <chrono>
#include <functional>
#include <optional>

namespace supabase {
class Client;
}
class ActiveOrganisation;

struct RosterMember
{
    QString userId;
    QString email;
    QString role;
    QString status;
};

// How a page of the roster is ordered: by e-mail, by role (then e-mail) or oldest member first.
enum class RosterOrder { Email, Role, Joined };

// An invitation of the active organisation that was neither accepted nor has expired.
struct PendingInvite
{
    QString id;
    QString email;
    QString role;
    QString token;
    QDateTime expiresAt; // UTC
};

// The members of the active organisation and the changes to them (invite, role change,
// deactivation, revoking an invitation). The members shown always belong to the active
// organisation: another one becoming active empties the list until its own load.
class RosterService : public QObject
{
    Q_OBJECT
public:
    RosterService(supabase::Client *client, ActiveOrganisation *active, QString portalUrl,
                  QObject *parent = nullptr);

    // Loads the active organisation's members, every one of them whatever the backend's cap on
    // rows per read. A load that a switch of organisation overtook is dropped; a failing load
    // leaves the list as it was and sets loadError().
    QCoro::Task<void> refresh();
    void clear();

    QList<RosterMember> members() const { return m_members; }
    // Why the last load of the active organisation's members failed; empty after one succeeded.
    std::optional<QString> loadError() const { return m_loadError; }
    // Members whose status is "active".
    int activeSeatCount() const;

    // A page of at most `limit` of the active organisation's members in `order`, those whose
    // e-mail, role or status contains `filter` whatever its case (every member for a blank one),
    // continuing after `after` (a page's `last`; null for the first page). The backend filters
    // and orders, so a filter finds members that no page loaded so far holds. Without the roster
    // procedure (or its permission) the membership table is read, the user id standing in for
    // the e-mail and the filter matching role and status. Rows read as memberFromRow() reads
    // them. Empty without a backend or an organisation; a failing read throws.
    QCoro::Task<KeysetPage> memberPage(QString filter, RosterOrder order, supabase::Json after, int limit);
    // The member a row of memberPage() holds.
    static RosterMember memberFromRow(const RowMap &row);

    // The invitation's link, or "No org", "Admin required", "Invite failed: " and the error.
    QCoro::Task<Result<QString>> createInvite(QString email, QString role);
    QCoro::Task<Result<>> updateMemberRole(QString userId, QString role);
    QCoro::Task<Result<>> deactivateMember(QString userId);
    // Takes a disabled or terminated member back (one backend procedure): needs a free seat, and
    // lifts the sign-in ban this organisation's termination set. The backend's refusal ("No free
    // seat: raise the plan's seat limit") is the failure's text.
    QCoro::Task<Result<>> reactivateMember(QString userId);

    // The active organisation's invitations that are neither accepted nor expired, the one that
    // expires first first. Empty without a backend or an organisation; the backend shows them to
    // its owners and admins only. A failing read throws.
    QCoro::Task<QList<PendingInvite>> pendingInvites();
    // A page of at most `limit` of those invitations, the newest first (by creation, then id),
    // continuing after `after` (a page's `last`; null for the first page). Rows read as
    // inviteFromRow() reads them. Empty without a backend or an organisation; a failing read
    // throws.
    QCoro::Task<KeysetPage> invitePage(supabase::Json after, int limit);
    // The invitation a row of invitePage() (or of the invitations table) holds.
    static PendingInvite inviteFromRow(const RowMap &row);
    // How many invitations of the active organisation are pending, counted by the backend
    // however many pages are loaded; 0 without a backend or an organisation, or for a member who
    // is no owner or admin of it. Without the count
    // procedure every pending invitation is read and counted here. A failing read throws.
    QCoro::Task<qsizetype> pendingInviteCount();
    // Deletes a pending invitation of the active organisation, so that its link no longer
    // works. The backend refuses one that was accepted or has expired, and says so.
    QCoro::Task<Result<>> revokeInvite(QString inviteId);
    // Gives a pending invitation of the active organisation a new token and a new expiry (one
    // backend procedure): the old link stops working. Done with the invitation as it is now; the
    // backend refuses one that was accepted or has expired, and says so.
    QCoro::Task<Result<PendingInvite>> resendInvite(QString inviteId);
    // The link an invitation with `token` is sent as.
    QString inviteLink(const QString &token) const;
    // A page of the web portal: its address without trailing slashes, then `path` ("/lorvix/…").
    QString portalPage(const QString &path) const;

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Test seam for the invitation's expiry.
    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // The members were loaded again (or emptied).
    void changed();

private:
    QCoro::Task<Result<>> updateMembership(QString userId, supabase::Json values);

    supabase::Client *m_client;
    ActiveOrganisation *m_active;
    QString m_portalUrl;
    QList<RosterMember> m_members;
    std::optional<QString> m_loadError;
    Clock m_clock;
};
