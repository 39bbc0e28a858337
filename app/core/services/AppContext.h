#pragma once

#include "core/config/KestrinSupabaseConfig.h"
#include "core/platform/Platform.h"

#include <supabase/Client.h>

#include <memory>

class AuditRemoteService;
class AuditService;
class AuthService;
class CardsService;
class ConsoleSettings;
class CrmService;
class KioskService;
class OrgService;
class PolicyService;
class TerminateService;

// The process-wide services, created and owned at start-up (tests make fresh ones).
// Screens receive the context and use the services they need.
struct AppContext
{
    // Creates the backend client when `config` is configured, then the services. Without a
    // session store in `clientOptions` the session lives in the OS credential store.
    AppContext(KestrinSupabaseConfig config, Platform platform, supabase::ClientOptions clientOptions = {});
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    KestrinSupabaseConfig config;
    Platform platform;
    std::unique_ptr<supabase::Client> client; // null when not configured
    // What the console keeps between runs; null (nothing kept) unless start-up's caller sets it.
    std::unique_ptr<ConsoleSettings> settings;
    std::unique_ptr<AuditService> audit;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<OrgService> org;
    std::unique_ptr<CrmService> crm;
    std::unique_ptr<KioskService> kiosk;
    std::unique_ptr<CardsService> cards;
    std::unique_ptr<PolicyService> policy;
    std::unique_ptr<AuditRemoteService> auditRemote;
    std::unique_ptr<TerminateService> terminate;
};
