/*
 * Wires the process-wide services together: an optional backend client first, then the audit
 * journal, sign-in and organisation services, then the rest, which borrow raw pointers to those.
 * The order of construction is therefore fixed. Destruction runs against the members' declaration
 * order, so borrowers go before what they point to, once the destructor has closed the client.
 */
#include "core/services/AppContext.h"

#include "core/config/ConsoleSettings.h"
#include "core/services/AuditRemoteService.h"
#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/CardsService.h"
#include "core/services/CrmService.h"
#include "core/services/KioskService.h"
#include "core/services/OrgService.h"
#include "core/services/PolicyService.h"
#include "core/services/TerminateService.h"

#include <QUrl>

AppContext::AppContext(KestrinSupabaseConfig configuration, Platform platformFacilities,
                       supabase::ClientOptions clientOptions)
    : config(std::move(configuration))
    , platform(std::move(platformFacilities))
{
    if (config.isConfigured()) {
        if (!clientOptions.sessionStore) {
            // The key carries the backend's host, so sessions of different backends stay apart:
            // host db.example gives "sb-db.example-auth-token". A store supplied by the caller is
            // kept.
            const QString key = QStringLiteral("sb-%1-auth-token").arg(QUrl(config.supabaseUrl).host());
            clientOptions.sessionStore = supabase::makeKeychainSessionStore(QStringLiteral("Kestrin"), key);
        }
        client = std::make_unique<supabase::Client>(QUrl(config.supabaseUrl), config.supabaseAnonKey,
                                                    std::move(clientOptions));
    }
    // Without a folders facility the directory is empty; the journal then lives in memory and its
    // file writes end as debug messages.
    audit
        = std::make_unique<AuditService>(platform.folders ? platform.folders->applicationData() : QString());
    // client.get() is null when nothing is configured; the services are built all the same.
    auth = std::make_unique<AuthService>(client.get());
    org = std::make_unique<OrgService>(client.get(), auth.get(), config.portalUrl);
    ActiveOrganisation *active = org->active();
    crm = std::make_unique<CrmService>(client.get(), active, audit.get(), platform.fileDialogs.get());
    kiosk = std::make_unique<KioskService>(client.get(), active, audit.get(), platform.removableDrives.get(),
                                           platform.fileDialogs.get(), platform.folders.get());
    cards = std::make_unique<CardsService>(client.get(), active, audit.get());
    policy = std::make_unique<PolicyService>(client.get(), active);
    auditRemote = std::make_unique<AuditRemoteService>(client.get(), active, platform.fileDialogs.get());
    terminate = std::make_unique<TerminateService>(client.get(), active, org->rosterService(), audit.get());
}

AppContext::~AppContext()
{
    // The services' requests end while every service is still there to take the error.
    if (client)
        client->close();
}
