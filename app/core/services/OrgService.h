#pragma once

#include "core/support/ActionResult.h"

#include <supabase/Json.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace supabase {
class Client;
}
class AuthService;

struct OrgMembership
{
    QString orgId;
    QString name;
    QString role;
    QString planTier;
    int seatLimit = 1;
    QString status;

    bool isAdmin() const { return role == QLatin1String("owner") || role == QLatin1String("admin"); }
};

// An invitation: the link to send when it was created, otherwise the text that says why not
// ("No org", "Admin required", "Invite failed: " and the error).
class InviteResult
{
public:
    static InviteResult created(QString link) { return InviteResult(true, std::move(link)); }
    static InviteResult failed(QString message) { return InviteResult(false, std::move(message)); }

    bool isCreated() const { return m_created; }
    // The link when created, the failure text otherwise: what the roster shows either way.
    const QString &text() const { return m_text; }

    bool operator==(const InviteResult &) const = default;

private:
    InviteResult(bool created, QString text)
        : m_created(created)
        , m_text(std::move(text))
    {
    }

    bool m_created;
    QString m_text;
};

struct RosterMember
{
    QString userId;
    QString email;
    QString role;
    QString status;
};

// An invitation of the active organisation that was neither accepted nor has expired.
struct PendingInvite
{
    QString id;
    QString email;
    QString role;
    QString token;
    QDateTime expiresAt; // UTC
};

// Memberships of the signed-in user, the active organisation, its roster, and the roster
// changes (invite, role change, deactivation); the invitations still waiting to be accepted.
class OrgService : public QObject
{
    Q_OBJECT
public:
    OrgService(supabase::Client *client, AuthService *auth, QString portalUrl, QObject *parent = nullptr);

    QCoro::Task<void> refresh();
    QCoro::Task<void> refreshRoster();
    void setActiveOrg(const QString &orgId);

    QCoro::Task<InviteResult> createInvite(QString email, QString role);
    QCoro::Task<ActionResult> updateMemberRole(QString userId, QString role);
    QCoro::Task<ActionResult> deactivateMember(QString userId);

    // The active organisation's invitations that are neither accepted nor expired, the one that
    // expires first first. Empty without a backend or an organisation; the backend shows them to
    // its owners and admins only. A failing read throws.
    QCoro::Task<QList<PendingInvite>> pendingInvites();
    // Deletes a pending invitation of the active organisation, so that its link no longer
    // works. The backend refuses one that was accepted or has expired, and says so.
    QCoro::Task<ActionResult> revokeInvite(QString inviteId);
    // The link an invitation with `token` is sent as.
    QString inviteLink(const QString &token) const;

    QList<OrgMembership> orgs() const { return m_memberships; }
    std::optional<OrgMembership> activeOrg() const;
    std::optional<QString> activeOrgId() const { return m_activeOrgId; }
    bool isAdmin() const;
    QList<RosterMember> roster() const { return m_roster; }
    // Roster members whose status is "active".
    int activeSeatCount() const;

    // A page of the web portal: its address without trailing slashes, then `path` ("/lorvix/…").
    QString portalPage(const QString &path) const;
    supabase::Client *client() const { return m_client; }

    // Memberships as the membership query's rows describe them (rows without a visible
    // organisation are skipped; missing values take their defaults).
    static QList<OrgMembership> membershipsFromRows(const supabase::Json &rows);

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Test seam for the invitation's expiry.
    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<ActionResult> updateMembership(QString userId, supabase::Json values);

    supabase::Client *m_client;
    AuthService *m_auth;
    QString m_portalUrl;
    QList<OrgMembership> m_memberships;
    std::optional<QString> m_activeOrgId;
    QList<RosterMember> m_roster;
    Clock m_clock;
};
