#pragma once

#include "Crypto.h"
#include "Database.h"
#include "HttpAnswer.h"
#include "SchemaCache.h"
#include "SignInLimiter.h"

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace localsupabase {

struct Config
{
    std::string host = "127.0.0.1";
    int port = 54321;
    std::string jwtSecret;
    std::string restConninfo; // the authenticator role, which switches to the caller's role
    std::string authConninfo; // the auth service's own role, owner of the auth tables
    std::string readyFile;
    int jwtExpiry = 3600;
    int refreshReuse = 10;
    int latencyMs = 0;
    int clockSkew = 30; // seconds of leeway on `exp` for REST, as PostgREST allows
    int maxRows = 1000;
    int otpExpiry = 3600;
    int otpFrequency = 60; // seconds between two codes for one address, as the hosted default
    bool devMailbox = false; // serve /_dev/mail (to the service key)
    int signInFailures = 10; // failed password sign-ins of one address within signInWindow
    int signInWindow = 300; // seconds
    int codeFailures = 15; // wrong one-time codes of one address within codeWindow, across codes
    int codeWindow = 3600; // seconds
    size_t poolSize = 6;
    size_t threads = 128; // an idle keep-alive connection holds a thread until its timeout
    std::map<std::string, int> functionPorts; // function name -> loopback port of its process
};

// A message "sent" by the auth service, kept for the development mailbox.
struct Mail
{
    std::string email;
    std::string type;
    std::string code;
    std::string subject;
    long long sentAt = 0;
};

// The caller of a REST or function request, from the verified bearer token.
struct Caller
{
    std::string role;
    Json claims;
};

class Server
{
public:
    explicit Server(Config config);
    // Binds, writes the ready file and serves until stop().
    int run();
    void stop();

    const std::string &anonKey() const { return m_anonKey; }
    const std::string &serviceKey() const { return m_serviceKey; }

private:
    void routes();

    // Gateway: the key every /auth/v1 and /rest/v1 request carries. Writes the 401 itself.
    bool checkApiKey(const httplib::Request &request, httplib::Response &response, Json *claims);

    // /rest/v1
    void handleRest(const httplib::Request &request, httplib::Response &response);
    HttpAnswer restTable(const httplib::Request &request, const Caller &caller, const std::string &name);
    HttpAnswer restRpc(const httplib::Request &request, const Caller &caller, const std::string &name);
    std::optional<HttpAnswer> resolveCaller(const httplib::Request &request, const Json &apiKeyClaims,
                                            Caller &caller);

    // /auth/v1
    void handleAuth(const httplib::Request &request, httplib::Response &response, const std::string &path);
    HttpAnswer authToken(const httplib::Request &request);
    HttpAnswer authPasswordGrant(const httplib::Request &request, const Json &body);
    HttpAnswer authRefreshGrant(const httplib::Request &request, const Json &body);
    HttpAnswer authOtp(const httplib::Request &request);
    HttpAnswer authVerify(const httplib::Request &request);
    HttpAnswer authLogout(const httplib::Request &request);
    HttpAnswer authUser(const httplib::Request &request);
    HttpAnswer authAdminCreateUser(const httplib::Request &request);
    Json userObject(PgConnection &connection, const std::string &userId);
    Json issueSession(PgConnection &connection, const std::string &userId, const std::string &sessionId,
                      const std::string &refreshToken, const std::string &method);
    std::string newSession(PgConnection &connection, const std::string &userId, std::string &refreshToken);

    // /functions/v1
    void handleFunction(const httplib::Request &request, httplib::Response &response,
                        const std::string &name);

    // Development mailbox.
    void handleMail(const httplib::Request &request, httplib::Response &response);
    void sendMail(Mail mail);

    // Runs `statement` as the caller: one transaction, role and claims set first.
    template <typename Body>
    auto asCaller(const Caller &caller, const std::string &method, const std::string &path, bool readOnly,
                  Body &&body);

    // The statement_timeout each API role has in the catalogue (ALTER ROLE … SET). A role's
    // settings apply when it logs in, not after SET ROLE, so each request sets it itself.
    void loadRoleTimeouts();

    Config m_config;
    Jwt m_jwt;
    std::string m_anonKey;
    std::string m_serviceKey;
    std::string m_issuer;
    PgPool m_restPool;
    PgPool m_authPool;
    SchemaCache m_schema;
    httplib::Server m_http;

    std::map<std::string, std::string> m_roleTimeouts; // read once at start
    std::string m_unknownUserHash; // compared with when an address has no account
    SignInLimiter m_signInLimiter;
    SignInLimiter m_codeLimiter; // wrong one-time codes: a new code does not reset the count

    std::mutex m_mailMutex;
    std::deque<Mail> m_mail;
};

// True for a Host header (name and optional port) that names loopback.
bool isLoopbackHost(const std::string &host);

// The HTTP status PostgREST gives a database error.
int statusForSqlState(const std::string &state, bool anonymous);
HttpAnswer restErrorFromPg(const PgError &error, bool anonymous);

void writeAnswer(httplib::Response &response, const HttpAnswer &answer);
std::optional<std::string> bearerToken(const httplib::Request &request);

template <typename Body>
auto Server::asCaller(const Caller &caller, const std::string &method, const std::string &path, bool readOnly,
                      Body &&body)
{
    auto connection = m_restPool.acquire();
    return inTransaction(*connection, readOnly, [&] {
        Json claims = caller.claims;
        claims["role"] = caller.role;
        connection->exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                         "set_config('request.method', $3, true), set_config('request.path', $4, true)",
                         {caller.role, claims.dump(), method, path});
        if (const auto timeout = m_roleTimeouts.find(caller.role); timeout != m_roleTimeouts.end())
            connection->exec("select set_config('statement_timeout', $1, true)", {timeout->second});
        return body(*connection);
    });
}

} // namespace localsupabase
