#pragma once

#include <supabase/Json.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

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

// The signed-in user's memberships and the organisation the console works in. The services
// that act for the active organisation read its id on every call, so a switch takes effect
// with the next request.
class ActiveOrganisation : public QObject
{
    Q_OBJECT
public:
    ActiveOrganisation(supabase::Client *client, AuthService *auth, QObject *parent = nullptr);

    // Loads the memberships again. The active organisation stays while it is still among them,
    // otherwise the first one becomes active (none without memberships). Without a backend or a
    // signed-in user there are none. A failing read throws and leaves everything as it was.
    QCoro::Task<void> refresh();
    // Makes `orgId` active when it is one of the memberships; false (and nothing changes)
    // when it is not.
    bool setActive(const QString &orgId);
    // The organisation a previous run showed: the next refresh that has to choose an active one
    // among loaded memberships takes it in place of the first, when the user still administers
    // it (an organisation shown as the seat page, which has no switcher, would keep the user
    // there for good). That refresh forgets it either way.
    void preferOnce(const QString &orgId);

    QList<OrgMembership> memberships() const { return m_memberships; }
    std::optional<QString> activeOrgId() const { return m_activeOrgId; }
    std::optional<OrgMembership> activeOrg() const;
    // The user is an owner or admin of the active organisation.
    bool isAdmin() const;

    // Memberships as the membership query's rows describe them (rows without a visible
    // organisation are skipped; missing values take their defaults).
    static QList<OrgMembership> membershipsFromRows(const supabase::Json &rows);

Q_SIGNALS:
    // Another organisation (or none: an empty id) became active.
    void activeChanged(const QString &orgId);

private:
    void makeActive(std::optional<QString> orgId);

    supabase::Client *m_client;
    AuthService *m_auth;
    QList<OrgMembership> m_memberships;
    std::optional<QString> m_activeOrgId;
    QString m_preferredOrgId;
};
