/*
 * Runs a local HTTP server that answers REST, auth and function paths backed by PostgreSQL, using
 * project keys signed with the configured secret. The constructor signs the keys, sets up the
 * pools and registers the routes; run() then binds the port, loads the schema and role timeouts,
 * writes the ready file and blocks until stop(). A routed request passes the loopback check, then
 * the handler chosen by its path, then the timing step, and an exception that leaves a handler
 * becomes an HTTP answer. Request threads share the in-memory mailbox under its own mutex.
 */
#include "Server.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace localsupabase {

namespace {
// The same worker thread runs the pre-routing and post-routing handlers of a request, so the start
// time needs no lock.
thread_local std::chrono::steady_clock::time_point t_requestStart;

// The claims of the legacy project keys: the same for every local project, as the backend CLI
// makes them, so that the default secret gives the well-known keys.
Json keyClaims(const char *role)
{
    // Changing a value here changes both tokens, and handleMail() compares the service key byte
    // for byte.
    return Json{{"iss", "supabase-demo"}, {"role", role}, {"exp", 1983812996}};
}
} // namespace

// Members initialise in the order the class declares them, and later ones read m_config and m_jwt,
// so those two must be declared first. The auth pool gets half of poolSize but at least two: 8
// gives 4, and 3 gives 2.
Server::Server(Config config)
    : m_config(std::move(config))
    , m_jwt(m_config.jwtSecret)
    , m_anonKey(m_jwt.sign(keyClaims("anon")))
    , m_serviceKey(m_jwt.sign(keyClaims("service_role")))
    , m_restPool(m_config.restConninfo, m_config.poolSize)
    , m_authPool(m_config.authConninfo, std::max<size_t>(2, m_config.poolSize / 2))
    , m_schema(m_restPool)
    , m_signInLimiter(m_config.signInFailures, std::chrono::seconds(m_config.signInWindow))
    , m_codeLimiter(m_config.codeFailures, std::chrono::seconds(m_config.codeWindow))
{
    // Copied so that the factory lambda holds the number itself; httplib calls it when listening
    // starts and owns the queue it returns.
    const size_t threads = m_config.threads;
    m_http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_http.set_keep_alive_max_count(1000000);
    m_http.set_keep_alive_timeout(5);
    m_http.set_tcp_nodelay(true); // small responses go out at once, not after a delayed ACK
    // 16 MiB, or 16777216 bytes; httplib refuses a larger body.
    m_http.set_payload_max_length(size_t{16} * 1024 * 1024);
    routes();
}

// The order of the tests matters: single codes come before the classes that contain them. 25006
// gives 405 although class 25 gives 500, and P0001 gives 400 although P0 gives 500. A code that
// matches nothing, such as 22P02, ends as 400.
int statusForSqlState(const std::string &state, bool anonymous)
{
    auto starts = [&](const char *prefix) { return state.rfind(prefix, 0) == 0; };
    // SQL code can choose its own status by raising PT plus three digits: PT402 gives 402. Letters
    // make atoi return 0, which is out of range, so the code falls through to the later tests.
    if (state.size() == 5 && starts("PT")) {
        const int status = std::atoi(state.c_str() + 2);
        if (status >= 100 && status <= 599)
            return status;
    }
    // Missing privilege: a caller who has not signed in may succeed after doing so, hence 401; for
    // one who has, it is a plain 403.
    if (state == "42501")
        return anonymous ? 401 : 403;
    // Foreign key and unique violations conflict with rows that are already stored.
    if (state == "23503" || state == "23505")
        return 409;
    // A write was tried in a read-only transaction, so the HTTP method is what does not fit.
    if (state == "25006")
        return 405;
    if (state == "42883" || state == "42P01")
        return 404;
    if (state == "P0001")
        return 400;
    // Connection failures and exhausted resources can pass, so the client is told the service is
    // unavailable.
    if (starts("08") || starts("53"))
        return 503;
    if (starts("09") || starts("0L") || starts("0P") || starts("28"))
        return 403;
    if (starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40")
        || starts("54") || starts("55") || starts("57") || starts("58") || starts("F0") || starts("HV")
        || starts("P0") || starts("XX") || state == "42P17")
        return 500;
    return 400;
}

HttpAnswer restErrorFromPg(const PgError &error, bool anonymous)
{
    HttpAnswer answer = restError(statusForSqlState(error.sqlState, anonymous), error.sqlState, error.message,
                                  error.detail.empty() ? std::nullopt : std::optional(error.detail),
                                  error.hint.empty() ? std::nullopt : std::optional(error.hint));
    // HTTP requires a 401 answer to name the authentication scheme.
    if (answer.status == 401)
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
    return answer;
}

void writeAnswer(httplib::Response &response, const HttpAnswer &answer)
{
    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.set_header(name, value);
    // A 204 without a body gets no content type; other statuses get theirs even when the body is
    // empty.
    if (!answer.body.empty() || answer.status != 204)
        response.set_content(answer.body, answer.contentType);
}

// There are three results: nullopt without an Authorization header, an empty string when the
// header is not a bearer one, and otherwise the token. A caller can thus tell a missing header
// from a wrong one.
std::optional<std::string> bearerToken(const httplib::Request &request)
{
    if (!request.has_header("Authorization"))
        return std::nullopt;
    const std::string value = request.get_header_value("Authorization");
    // Seven is the length of "bearer " with its space. The scheme is compared in lower case, so
    // "BEARER abc" gives abc.
    if (value.size() < 7)
        return std::string();
    std::string scheme = value.substr(0, 7);
    for (auto &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ")
        return std::string();
    auto token = value.substr(7);
    while (!token.empty() && token.front() == ' ')
        token.erase(token.begin());
    return token;
}

// On false the 401 answer is already written and the caller only has to return. `claims` may be
// null and is filled only on success. The header wins over the query parameter.
bool Server::checkApiKey(const httplib::Request &request, httplib::Response &response, Json *claims)
{
    std::string key = request.get_header_value("apikey");
    if (key.empty())
        key = request.get_param_value("apikey");
    if (key.empty()) {
        response.status = 401;
        response.set_content(Json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}}
                                 .dump(),
                             "application/json; charset=utf-8");
        return false;
    }
    auto verified = m_jwt.verify(key, 0);
    const std::string role = stringClaim(verified.claims, "role");
    // A good signature is not enough: a token with another role, such as authenticated, is refused
    // as a project key.
    if (verified.failure != Jwt::Failure::None || (role != "anon" && role != "service_role")) {
        response.status = 401;
        response.set_content(Json{{"message", "Invalid API key"},
                                  {"hint", "Double check your Supabase `anon` or `service_role` API key."}}
                                 .dump(),
                             "application/json; charset=utf-8");
        return false;
    }
    if (claims)
        *claims = verified.claims;
    return true;
}

void Server::routes()
{
    // The handlers below that capture `this` are kept by m_http, so the Server must stay at the
    // same address while it serves.
    m_http.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        t_requestStart = std::chrono::steady_clock::now();
        // Served on loopback only, and only to requests addressed to loopback: a web page that
        // rebinds its own name to 127.0.0.1 sends its name as the Host.
        if (!isLoopbackHost(request.get_header_value("Host"))) {
            writeAnswer(response, restError(421, "PGRST000", "This server answers loopback addresses only"));
            // Handled ends the routing, so no route handler sees the request.
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_http.set_post_routing_handler([this](const httplib::Request &, httplib::Response &response) {
        const auto elapsed = std::chrono::steady_clock::now() - t_requestStart;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        char timing[64];
        std::snprintf(timing, sizeof timing, "app;dur=%.3f", ms);
        response.set_header("Server-Timing", timing);
        // The added delay comes after the measurement, so Server-Timing shows the real work only.
        // The sleep occupies a worker thread.
        if (m_config.latencyMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_config.latencyMs));
    });
    m_http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr error) {
            std::string message = "unknown exception";
            try {
                std::rethrow_exception(error);
            } catch (const PgError &pg) {
                // Whether the caller was anonymous is not known here; false makes a missing
                // privilege a 403.
                writeAnswer(response, restErrorFromPg(pg, false));
                return;
            } catch (const std::exception &e) {
                message = e.what();
            } catch (...) {
            }
            // The cause goes to the server's log, not to the caller: it is a fault here, and
            // its text can quote the request.
            std::fprintf(stderr, "local-supabase: unhandled: %s\n", message.c_str());
            writeAnswer(response, restError(500, "XX000", "Internal server error"));
        });

    const auto rest = [this](const httplib::Request &request, httplib::Response &response) {
        handleRest(request, response);
    };
    m_http.Get(R"(/rest/v1/(.+))", rest);
    m_http.Post(R"(/rest/v1/(.+))", rest);
    m_http.Patch(R"(/rest/v1/(.+))", rest);
    m_http.Delete(R"(/rest/v1/(.+))", rest);
    m_http.Put(R"(/rest/v1/(.+))", rest);

    // The first capture is the path after the prefix: /auth/v1/token passes "token".
    const auto auth = [this](const httplib::Request &request, httplib::Response &response) {
        handleAuth(request, response, request.matches[1]);
    };
    m_http.Get(R"(/auth/v1/(.+))", auth);
    m_http.Post(R"(/auth/v1/(.+))", auth);
    m_http.Put(R"(/auth/v1/(.+))", auth);

    const auto function = [this](const httplib::Request &request, httplib::Response &response) {
        handleFunction(request, response, request.matches[1]);
    };
    // The name stops at the first slash and a further path is optional, so /functions/v1/hello/a/b
    // still calls hello.
    const char *functionPath = R"(/functions/v1/([^/]+)(/.*)?)";
    m_http.Post(functionPath, function);
    m_http.Get(functionPath, function);
    m_http.Put(functionPath, function);
    m_http.Patch(functionPath, function);
    m_http.Delete(functionPath, function);

    m_http.Get("/_dev/mail", [this](const httplib::Request &request, httplib::Response &response) {
        handleMail(request, response);
    });
    m_http.Get("/_dev/health", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("{\"ok\":true}", "application/json");
    });
}

void Server::sendMail(Mail mail)
{
    std::lock_guard lock(m_mailMutex);
    m_mail.push_back(std::move(mail));
    // One message comes in at a time, so dropping one, the oldest, is enough to keep the limit.
    if (m_mail.size() > 10000)
        m_mail.pop_front();
}

// Only the name counts, the port is cut off: "localhost:8000" and "[::1]:8000" pass. An empty Host
// does not, nor does ::1 without brackets, since the cut at its first colon leaves nothing.
bool isLoopbackHost(const std::string &host)
{
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        // Only a port may follow the bracket, so "[::1].example" is refused.
        if (close == std::string::npos || (close + 1 < name.size() && name[close + 1] != ':'))
            return false;
        name = name.substr(1, close - 1);
    } else if (const auto colon = name.find(':'); colon != std::string::npos) {
        name.resize(colon);
    }
    for (auto &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

// The mailbox shows every address's one-time codes: it exists only on a development instance
// and answers only the service key.
void Server::handleMail(const httplib::Request &request, httplib::Response &response)
{
    if (!m_config.devMailbox) {
        writeAnswer(response, restError(404, "PGRST000", "Not found"));
        return;
    }
    const auto token = bearerToken(request);
    // CRYPTO_memcmp reads the full length of both buffers, so the sizes must be equal first. Its
    // running time does not tell where the bytes differ.
    if (!token || token->size() != m_serviceKey.size()
        || CRYPTO_memcmp(token->data(), m_serviceKey.data(), m_serviceKey.size()) != 0) {
        writeAnswer(response, restError(401, "PGRST301", "The mailbox needs the service key"));
        return;
    }
    std::string email = request.get_param_value("email");
    for (auto &c : email)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json list = Json::array();
    {
        // Held only while the list is built; turning it into text happens outside, so sendMail()
        // does not wait for that.
        std::lock_guard lock(m_mailMutex);
        for (const auto &mail : m_mail) {
            // An empty filter lists the whole mailbox. The filter is in lower case and the stored
            // address is compared as it is.
            if (!email.empty() && mail.email != email)
                continue;
            list.push_back(Json{{"email", mail.email},
                                {"type", mail.type},
                                {"subject", mail.subject},
                                {"code", mail.code},
                                {"sent_at", mail.sentAt}});
        }
    }
    response.set_content(list.dump(), "application/json; charset=utf-8");
}

// Returns 1 when binding, the start-up queries or listening fail, and 0 after a normal stop. The
// port is bound first because the issuer and the ready file need its number.
int Server::run()
{
    int port = m_config.port;
    if (port == 0) {
        // Port 0 lets the system pick a free port; the ready file and the log line tell which.
        port = m_http.bind_to_any_port(m_config.host);
        if (port < 0) {
            std::fprintf(stderr, "local-supabase: cannot bind %s\n", m_config.host.c_str());
            return 1;
        }
    } else if (!m_http.bind_to_port(m_config.host, port)) {
        std::fprintf(stderr, "local-supabase: cannot bind %s:%d\n", m_config.host.c_str(), port);
        return 1;
    }
    m_issuer = "http://" + m_config.host + ":" + std::to_string(port) + "/auth/v1";
    try {
        // Loading now, not at the first request, makes a database fault end the start.
        m_schema.reload();
        loadRoleTimeouts();
        // Same algorithm and cost as the accounts' own hashes, made from a password nobody knows.
        m_unknownUserHash = m_authPool.acquire()
                                ->exec("select extensions.crypt($1, extensions.gen_salt('bf'))",
                                       {base64UrlEncode(randomBytes(24))})
                                .value(0, 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "local-supabase: %s\n", e.what());
        return 1;
    }
    if (!m_config.readyFile.empty()) {
        // Written under another name and then renamed, so that a process waiting for the ready
        // file does not read half of it. The inner block closes the stream before the rename.
        const std::string temporary = m_config.readyFile + ".tmp";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << "PORT=" << port << "\nANON_KEY=" << m_anonKey << "\nSERVICE_KEY=" << m_serviceKey << "\n";
        }
        std::rename(temporary.c_str(), m_config.readyFile.c_str());
    }
    std::fprintf(stderr, "local-supabase: listening on http://%s:%d\n", m_config.host.c_str(), port);
    // Blocks here, serving requests, until stop() is called.
    return m_http.listen_after_bind() ? 0 : 1;
}

void Server::loadRoleTimeouts()
{
    auto connection = m_restPool.acquire();
    // Settings for this database win over settings for every database.
    auto result = connection->exec(
        "select r.rolname, substr(c, length('statement_timeout=') + 1) from pg_db_role_setting s "
        "join pg_roles r on r.oid = s.setrole cross join lateral unnest(s.setconfig) c "
        "where s.setdatabase in (0, (select oid from pg_database where datname = current_database())) "
        "and r.rolname in ('anon', 'authenticated', 'service_role') and c like 'statement_timeout=%' "
        "order by s.setdatabase");
    // Rows for every database have setdatabase 0 and sort first, so a later row for this database
    // overwrites them: 3s followed by 8s leaves 8s.
    for (int row = 0; row < result.rows(); ++row)
        m_roleTimeouts[result.value(row, 0)] = result.value(row, 1);
}

void Server::stop()
{
    m_http.stop();
}

} // namespace localsupabase
