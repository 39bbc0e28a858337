#pragma once

#include "config/KestrinSupabaseConfig.h"
#include "platform/Platform.h"

#include <memory>

namespace supabase {
class Client;
}
class AuditService;
class AuthService;
class OrgService;
class KioskService;
class CrmService;

// The process-wide services, created and owned at start-up (tests make fresh ones).
// Screens receive the context and use the services they need.
struct AppContext
{
    KestrinSupabaseConfig config;
    Platform platform;
    std::unique_ptr<supabase::Client> client; // null when not configured
    std::unique_ptr<AuditService> audit;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<OrgService> org;
    std::unique_ptr<KioskService> kiosk;
    std::unique_ptr<CrmService> crm;

    AppContext();
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;
};
