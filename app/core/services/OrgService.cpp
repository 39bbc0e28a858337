/*
 * Chains the two halves of the organisation state. Memberships load first, because whether the
 * user is an admin decides if the roster is then fetched or emptied, and one changed() signal
 * covers both.
 */
#include "core/services/OrgService.h"

#include "core/support/Logging.h"
#include "core/support/Result.h"
#include "core/support/StateError.h"

#include <QPointer>

OrgService::OrgService(supabase::Client *client, AuthService *auth, QString portalUrl, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_active(new ActiveOrganisation(client, auth, this))
    , m_roster(new RosterService(client, m_active, std::move(portalUrl), this))
{
    connect(m_roster, &RosterService::changed, this, &OrgService::changed);
}

QCoro::Task<void> OrgService::refresh()
{
    // The object can be destroyed while a load is awaited, so its members are touched again only
    // after this pointer has been checked.
    const QPointer<OrgService> alive(this);
    try {
        co_await m_active->refresh();
        if (!alive)
            co_return;
        if (!m_active->isAdmin())
            m_roster->clear();
        else
            co_await m_roster->refresh();
        if (alive)
            m_refreshError.reset();
    } catch (...) {
        qCDebug(lcOrg).noquote() << QStringLiteral("[OrgService] refresh: ") + currentErrorText();
        if (alive)
            m_refreshError = Failure::fromCurrentException().message;
    }
    if (alive)
        Q_EMIT changed();
}

void OrgService::setActiveOrg(const QString &orgId)
{
    // A refused switch emits nothing and starts no load.
    if (!m_active->setActive(orgId))
        return;
    Q_EMIT changed();
    // Not awaited: the roster follows when it arrives.
    m_roster->refresh();
}
