#pragma once

#include "core/services/ActiveOrganisation.h"
#include "core/services/RosterService.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}
class AuthService;

// The organisation data the screens show, behind one notification: the active organisation
// (memberships and which one is active) and its roster. Owns both; the services that only need
// the active id take the ActiveOrganisation itself.
class OrgService : public QObject
{
    Q_OBJECT
public:
    OrgService(supabase::Client *client, AuthService *auth, QString portalUrl, QObject *parent = nullptr);

    ActiveOrganisation *active() const { return m_active; }
    RosterService *rosterService() const { return m_roster; }

    // Loads the memberships, then (for an owner or admin) the active organisation's roster.
    QCoro::Task<void> refresh();
    // Why the last refresh failed; empty after one succeeded. The data shown stays what it was.
    std::optional<QString> refreshError() const { return m_refreshError; }
    QCoro::Task<void> refreshRoster() { return m_roster->refresh(); }
    // Switches to one of the memberships; the roster follows without being awaited.
    void setActiveOrg(const QString &orgId);

    QCoro::Task<Result<QString>> createInvite(QString email, QString role)
    {
        return m_roster->createInvite(std::move(email), std::move(role));
    }
    QCoro::Task<Result<>> updateMemberRole(QString userId, QString role)
    {
        return m_roster->updateMemberRole(std::move(userId), std::move(role));
    }
    QCoro::Task<Result<>> deactivateMember(QString userId)
    {
        return m_roster->deactivateMember(std::move(userId));
    }
    QCoro::Task<Result<>> reactivateMember(QString userId)
    {
        return m_roster->reactivateMember(std::move(userId));
    }
    QCoro::Task<QList<PendingInvite>> pendingInvites() { return m_roster->pendingInvites(); }
    QCoro::Task<Result<>> revokeInvite(QString inviteId)
    {
        return m_roster->revokeInvite(std::move(inviteId));
    }
    QString inviteLink(const QString &token) const { return m_roster->inviteLink(token); }

    QList<OrgMembership> orgs() const { return m_active->memberships(); }
    std::optional<OrgMembership> activeOrg() const { return m_active->activeOrg(); }
    std::optional<QString> activeOrgId() const { return m_active->activeOrgId(); }
    bool isAdmin() const { return m_active->isAdmin(); }
    QList<RosterMember> roster() const { return m_roster->members(); }
    int activeSeatCount() const { return m_roster->activeSeatCount(); }

    QString portalPage(const QString &path) const { return m_roster->portalPage(path); }
    supabase::Client *client() const { return m_client; }

    static QList<OrgMembership> membershipsFromRows(const supabase::Json &rows)
    {
        return ActiveOrganisation::membershipsFromRows(rows);
    }
    void setClock(RosterService::Clock clock) { m_roster->setClock(std::move(clock)); }

Q_SIGNALS:
    // The memberships, the active organisation or its roster changed.
    void changed();

private:
    supabase::Client *m_client;
    ActiveOrganisation *m_active;
    RosterService *m_roster;
    std::optional<QString> m_refreshError;
};
