// The auth service's subset under /auth/v1: password and refresh-token grants, e-mail one-time
// codes, logout, the current user, and the admin call that creates users.
#include "JsonInput.h"
#include "Server.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace localsupabase {

namespace {

// Thrown by value to carry a refusal from any depth of a handler up to handleAuth, which turns it
// into the answer. It does not derive from std::exception, so a catch of that type would let it
// pass.
struct AuthFailure
{
    int status;
    std::string code;
    std::string message;
};

// Since this never returns, callers use it as the last statement of a branch, or of a function
// that must return a value, as authToken does.
[[noreturn]] void refuse(int status, const std::string &code, const std::string &message)
{
    throw AuthFailure{status, code, message};
}

// Requests that name an API version at or after 2024-01-01 get the newer error shape.
bool newErrorShape(const httplib::Request &request)
{
    // A missing header gives an empty string and so the older shape. Year, month and day stand in
    // that order with fixed widths, so comparing the text orders well-formed versions by date.
    const std::string version = request.get_header_value("X-Supabase-Api-Version");
    return !version.empty() && version >= "2024-01-01";
}

// In the newer shape "code" is the symbolic name. In the older one "code" is the HTTP status as a
// number and the name moves to "error_code". The x-sb-error-code header carries the name in both.
HttpAnswer authError(const httplib::Request &request, const AuthFailure &failure)
{
    HttpAnswer answer;
    answer.status = failure.status;
    // Messages may quote the request (a path, a scope), which need not be UTF-8.
    const Json body = newErrorShape(request)
        ? Json{{"code", failure.code}, {"message", failure.message}}
        : Json{{"code", failure.status}, {"error_code", failure.code}, {"msg", failure.message}};
    // The replace handler swaps invalid UTF-8 for the replacement character. With the default
    // strict handler dump would throw here, while an error is already being answered.
    answer.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    answer.headers.emplace_back("x-sb-error-code", failure.code);
    return answer;
}

// An empty body counts as an empty object, so the handlers report a missing member rather than bad
// JSON. A body that is valid JSON but an array or a scalar is refused.
Json parseObject(const httplib::Request &request)
{
    if (request.body.empty())
        return Json::object();
    // The depth is measured on the raw text, before the parser builds any nested values from it.
    if (nestsDeeperThan(request.body, kMaxJsonDepth))
        refuse(400, "bad_json", "Could not parse request body as JSON: nested too deeply");
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // test turns into a 400.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        refuse(400, "bad_json", "Could not parse request body as JSON");
    return body;
}

// Missing, null and "" all come back as an empty string, so callers need only test empty(). Any
// other type is refused, which means a numeric one-time code must be sent as a string.
std::string stringMember(const Json &body, const char *key)
{
    const auto found = body.find(key);
    if (found == body.end() || found->is_null())
        return {};
    if (!found->is_string())
        refuse(400, "bad_json",
               std::string("Could not parse request body as JSON: ") + key + " must be a string");
    return found->get<std::string>();
}

// Gives the one spelling used for the database lookups, the rate limiters and the code hash. The
// queries compare it with lower(email), so skipping this step would make mixed-case input miss its
// account.
std::string normalizeEmail(std::string email)
{
    const auto begin = email.find_first_not_of(" \t");
    const auto end = email.find_last_not_of(" \t");
    // Both searches return npos when nothing but blanks is present, so begin alone decides that
    // case. Otherwise, with begin 2 and end 5, the length is 4 because end is inclusive.
    email = begin == std::string::npos ? std::string() : email.substr(begin, end - begin + 1);
    std::transform(email.begin(), email.end(), email.begin(), ::tolower);
    return email;
}

// A shape check only: exactly one '@' with something on each side, no blanks, quotes or
// separators, and at most 255 bytes. For "a@", at + 1 is 2, which equals the size, so it fails.
bool plausibleEmail(const std::string &email)
{
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size()
        && email.find('@', at + 1) == std::string::npos
        && email.find_first_of(" \t\r\n\"<>,;") == std::string::npos && email.size() <= 255;
}

// A to_char pattern: the quoted T and Z are copied literally and US is microseconds. The Z holds
// only because userObject converts each time to UTC before formatting it.
const char *kTimestamp = "YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"";

// The miss that brings a code's count to this number deletes the code, so with 5 the right digits
// still work after four misses.
constexpr int kMaxCodeFailures = 5;

} // namespace

// Builds the user JSON that the session, current-user and admin answers share. It reads through
// the caller's connection, so inside a transaction it sees that transaction's own uncommitted
// writes.
Json Server::userObject(PgConnection &connection, const std::string &userId)
{
    const std::string format = kTimestamp;
    // The values below are picked by column position, so a change to the select list must be
    // matched there. Comparing id::text with the parameter makes a malformed id find no row
    // instead of raising a cast error.
    auto result = connection.exec(
        "select id::text, aud, role, coalesce(email, ''), coalesce(phone, ''), "
        "to_char(email_confirmed_at at time zone 'utc', $2), to_char(last_sign_in_at at time zone 'utc', "
        "$2), "
        "coalesce(raw_app_meta_data, '{}')::text, coalesce(raw_user_meta_data, '{}')::text, "
        "to_char(created_at at time zone 'utc', $2), to_char(updated_at at time zone 'utc', $2), "
        "is_anonymous, "
        "to_char(banned_until at time zone 'utc', $2) "
        "from auth.users where id::text = $1",
        {userId, format});
    if (result.rows() == 0)
        refuse(404, "user_not_found", "User from sub claim in JWT does not exist");
    Json user;
    user["id"] = result.value(0, 0);
    user["aud"] = result.value(0, 1);
    user["role"] = result.value(0, 2);
    user["email"] = result.value(0, 3);
    // Null timestamps leave their key out, while a null e-mail or phone was turned into "" by the
    // query and keeps its key.
    if (auto confirmed = result.optionalValue(0, 5))
        user["email_confirmed_at"] = *confirmed;
    user["phone"] = result.value(0, 4);
    // Column 5 is read a second time on purpose: confirmed_at mirrors the e-mail confirmation, the
    // only confirmation time selected.
    if (auto confirmed = result.optionalValue(0, 5))
        user["confirmed_at"] = *confirmed;
    if (auto lastSignIn = result.optionalValue(0, 6))
        user["last_sign_in_at"] = *lastSignIn;
    user["app_metadata"] = Json::parse(result.value(0, 7));
    user["user_metadata"] = Json::parse(result.value(0, 8));
    user["identities"] = Json::array();
    user["created_at"] = result.value(0, 9);
    user["updated_at"] = result.value(0, 10);
    if (auto banned = result.optionalValue(0, 12))
        user["banned_until"] = *banned;
    // Postgres writes a boolean as "t" or "f" in text form, hence the comparisons with "t" here
    // and in the handlers.
    user["is_anonymous"] = result.value(0, 11) == "t";
    return user;
}

// Stores a new session with its first refresh token and hands the token back through refreshToken.
// It opens no transaction itself; both callers run it inside inTransaction so that the three
// writes belong together.
std::string Server::newSession(PgConnection &connection, const std::string &userId, std::string &refreshToken)
{
    std::string sessionId = randomUuid();
    connection.exec("insert into auth.sessions (id, user_id) values ($1::uuid, $2::uuid)",
                    {sessionId, userId});
    // 32 characters from lower-case letters and digits, which fits the character set and length
    // limit that authRefreshGrant checks.
    refreshToken = randomToken(32);
    connection.exec("insert into auth.refresh_tokens (token, user_id, session_id) values ($1, $2, $3::uuid)",
                    {refreshToken, userId, sessionId});
    // This must come before issueSession, whose user object reports last_sign_in_at. A refresh
    // does not pass through here, so it leaves that time alone.
    connection.exec("update auth.users set last_sign_in_at = now(), updated_at = now() where id::text = $1",
                    {userId});
    return sessionId;
}

// Writes nothing: it reads the user, signs an access token and wraps both with a refresh token
// that the caller has already stored. The method argument ends up only in the "amr" claim.
Json Server::issueSession(PgConnection &connection, const std::string &userId, const std::string &sessionId,
                          const std::string &refreshToken, const std::string &method)
{
    Json user = userObject(connection, userId);
    // The clock is read once so that iat, exp and expires_at agree. With now at 1000 and an expiry
    // of 3600, both exp and expires_at are 4600.
    const long long now = nowSeconds();
    const long long expiresAt = now + m_config.jwtExpiry;
    // Audience and role are fixed rather than taken from the user row, and Jwt::verify accepts
    // exactly this audience. The session_id claim is what lets authUser and authLogout find the
    // session again.
    Json claims{{"iss", m_issuer},
                {"sub", userId},
                {"aud", "authenticated"},
                {"exp", expiresAt},
                {"iat", now},
                {"email", user["email"]},
                {"phone", user["phone"]},
                {"app_metadata", user["app_metadata"]},
                {"user_metadata", user["user_metadata"]},
                {"role", "authenticated"},
                {"aal", "aal1"},
                {"amr", Json::array({Json{{"method", method}, {"timestamp", now}}})},
                {"session_id", sessionId},
                {"is_anonymous", false}};
    return Json{{"access_token", m_jwt.sign(claims)}, {"token_type", "bearer"},
                {"expires_in", m_config.jwtExpiry},   {"expires_at", expiresAt},
                {"refresh_token", refreshToken},      {"user", user}};
}

// Checks the API key, picks a handler by path and method, and converts thrown failures into
// answers, so handlers need only return a success or throw. A known path with the wrong method
// falls through to the 404.
void Server::handleAuth(const httplib::Request &request, httplib::Response &response, const std::string &path)
{
    if (!checkApiKey(request, response, nullptr))
        return;
    HttpAnswer answer;
    try {
        if (path == "token" && request.method == "POST")
            answer = authToken(request);
        else if (path == "otp" && request.method == "POST")
            answer = authOtp(request);
        else if (path == "verify" && request.method == "POST")
            answer = authVerify(request);
        else if (path == "logout" && request.method == "POST")
            answer = authLogout(request);
        else if (path == "user" && request.method == "GET")
            answer = authUser(request);
        else if (path == "admin/users" && request.method == "POST")
            answer = authAdminCreateUser(request);
        else if (path == "health" && request.method == "GET")
            answer.body = Json{{"version", "local-supabase"}, {"name", "GoTrue"}}.dump();
        else
            refuse(404, "not_found",
                   "Not found: the local stand-in does not offer " + request.method + " /auth/v1/" + path);
    } catch (const AuthFailure &failure) {
        // The error body is built from the request as well, because the version header selects its
        // shape.
        answer = authError(request, failure);
    } catch (const PgError &error) {
        // The SQL state goes to stderr only; the client gets the database message under a general
        // 500.
        std::fprintf(stderr, "local-supabase: auth: %s %s\n", error.sqlState.c_str(), error.message.c_str());
        answer
            = authError(request, AuthFailure{500, "unexpected_failure", "Database error: " + error.message});
    }
    // Placed after the try block so that successes and errors alike echo the version the client
    // asked for.
    if (request.has_header("X-Supabase-Api-Version"))
        answer.headers.emplace_back("X-Supabase-Api-Version",
                                    request.get_header_value("X-Supabase-Api-Version"));
    writeAnswer(response, answer);
}

// The grant comes from the request parameters and the credentials from the JSON body. The body is
// parsed first, so malformed JSON is reported even when the grant is unknown.
HttpAnswer Server::authToken(const httplib::Request &request)
{
    const std::string grant = request.get_param_value("grant_type");
    const Json body = parseObject(request);
    if (grant == "password")
        return authPasswordGrant(request, body);
    if (grant == "refresh_token")
        return authRefreshGrant(request, body);
    refuse(400, "invalid_credentials", "unsupported_grant_type");
}

// Answers a password sign-in with a new session. An unknown address and a wrong password get the
// same code and message.
HttpAnswer Server::authPasswordGrant(const httplib::Request &, const Json &body)
{
    const std::string email = normalizeEmail(stringMember(body, "email"));
    const std::string password = stringMember(body, "password");
    if (email.empty() && !stringMember(body, "phone").empty())
        refuse(400, "phone_provider_disabled", "Phone logins are disabled");
    if (email.empty() || password.empty())
        refuse(400, "invalid_credentials", "Invalid login credentials");
    // Tested before a connection is taken, so a throttled address costs no database work and no
    // password hash.
    if (!m_signInLimiter.allows(email))
        refuse(429, "over_request_rate_limit", "Request rate limit reached");
    auto connection = m_authPool.acquire();
    return inTransaction(*connection, false, [&] {
        // One hash comparison whether or not the address has an account (an unknown address is
        // compared with a stand-in hash of the same cost), so the answer's timing does not tell
        // which addresses exist.
        auto user = connection->exec(
            "select u.id::text, u.email_confirmed_at is not null, coalesce(u.banned_until > now(), false), "
            "coalesce(extensions.crypt($2, coalesce(u.encrypted_password, $3)) = u.encrypted_password, "
            "false) "
            "from (select) _one left join auth.users u on lower(u.email) = $1 and u.deleted_at is null "
            "and u.encrypted_password is not null and u.encrypted_password <> ''",
            {email, password, m_unknownUserHash});
        // More than one matching account is refused as well, since rows() would then not be 1.
        // Throwing from inside the transaction loses nothing here, as no row has been written yet.
        if (user.rows() != 1 || user.value(0, 3) != "t") {
            m_signInLimiter.recordFailure(email);
            refuse(400, "invalid_credentials", "Invalid login credentials");
        }
        // Recorded on the password match alone. The unconfirmed and banned answers follow it, so
        // they are given only to a caller who knew the password.
        m_signInLimiter.recordSuccess(email);
        if (user.value(0, 1) != "t")
            refuse(400, "email_not_confirmed", "Email not confirmed");
        if (user.value(0, 2) == "t")
            refuse(400, "user_banned", "User is banned");
        // newSession fills refreshToken, so it must run before issueSession, which only packs the
        // token into the answer.
        std::string refreshToken;
        const std::string userId = user.value(0, 0);
        const std::string sessionId = newSession(*connection, userId, refreshToken);
        HttpAnswer answer;
        answer.body = issueSession(*connection, userId, sessionId, refreshToken, "password").dump();
        return answer;
    });
}

// Exchanges a refresh token for a new access token within the same session. Each token is meant
// for one use: the first use revokes it and stores a successor.
HttpAnswer Server::authRefreshGrant(const httplib::Request &, const Json &body)
{
    const std::string token = stringMember(body, "refresh_token");
    // Only letters, digits, '-' and '_' up to 255 characters reach the database. The cast to
    // unsigned char matters because isalnum is undefined for negative values.
    if (token.empty() || token.size() > 255 || !std::all_of(token.begin(), token.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        }))
        refuse(400, "validation_failed", "Refresh token is not valid");
    auto connection = m_authPool.acquire();
    // Refusals are kept here and thrown after the transaction instead of inside it. The reuse case
    // deletes the session, and that delete has to be committed even though the client gets an
    // error.
    std::optional<AuthFailure> failure;
    HttpAnswer answer;
    inTransaction(*connection, false, [&] {
        // The row lock makes two requests with the same token take turns, so they cannot both
        // spend it. Joining the session and the user means that a token whose session was deleted
        // is simply not found.
        auto found = connection->exec(
            "select t.id, t.user_id, t.revoked, t.session_id::text, "
            "t.updated_at + make_interval(secs => $2::int) >= now(), coalesce(u.banned_until > now(), false) "
            "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
            "join auth.users u on u.id = s.user_id where t.token = $1 for update of t",
            {token, std::to_string(m_config.refreshReuse)});
        if (found.rows() == 0) {
            failure = AuthFailure{400, "refresh_token_not_found",
                                  "Invalid Refresh Token: Refresh Token Not Found"};
            return;
        }
        const std::string userId = found.value(0, 1);
        const std::string sessionId = found.value(0, 3);
        // Tested before anything is written, so a banned user's token is not spent by the attempt.
        if (found.value(0, 5) == "t") {
            failure = AuthFailure{400, "user_banned", "User is banned"};
            return;
        }
        std::string issued;
        if (found.value(0, 2) == "t") {
            // A spent token: inside the reuse interval the client gets the session's current
            // token again (its earlier answer may have been lost); after it, reuse means the
            // token leaked, and the whole session ends.
            auto current = connection->exec("select token from auth.refresh_tokens where session_id = "
                                            "$1::uuid and not revoked order by id desc limit 1",
                                            {sessionId});
            // updated_at was set when the token was revoked, so the interval runs from that
            // moment. With an interval of 10 seconds, a replay 10 seconds later still passes and
            // one after 11 seconds ends the session. Having no unrevoked token left in the session
            // ends it too.
            if (found.value(0, 4) != "t" || current.rows() == 0) {
                connection->exec("delete from auth.sessions where id = $1::uuid", {sessionId});
                failure
                    = AuthFailure{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
                return;
            }
            issued = current.value(0, 0);
        } else {
            // Revoking the old token and inserting its successor happen in one transaction, so the
            // client is not left with a spent token and no replacement. The successor records the
            // spent token as its parent.
            connection->exec(
                "update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1",
                {found.value(0, 0)});
            issued = randomToken(32);
            connection->exec("insert into auth.refresh_tokens (token, user_id, session_id, parent) values "
                             "($1, $2, $3::uuid, $4)",
                             {issued, userId, sessionId, token});
        }
        // "now() at time zone 'utc'" yields a timestamp without a zone that holds UTC clock time,
        // unlike the plain now() beside it.
        connection->exec(
            "update auth.sessions set refreshed_at = now() at time zone 'utc', updated_at = now() "
            "where id = $1::uuid",
            {sessionId});
        answer.body = issueSession(*connection, userId, sessionId, issued, "token_refresh").dump();
    });
    // The transaction has finished by now, so throwing no longer affects what it wrote.
    if (failure)
        throw *failure;
    return answer;
}

// Stores a fresh six-digit code for the address and mails it, creating the account first if
// allowed. authVerify is the other half of this exchange.
HttpAnswer Server::authOtp(const httplib::Request &request)
{
    const Json body = parseObject(request);
    const std::string email = normalizeEmail(stringMember(body, "email"));
    if (email.empty()) {
        if (!stringMember(body, "phone").empty())
            refuse(400, "phone_provider_disabled", "Unsupported phone provider");
        refuse(400, "validation_failed", "Only an email address or phone number should be provided");
    }
    if (!plausibleEmail(email))
        refuse(400, "validation_failed", "Unable to validate email address: invalid format");
    // Accounts are created by default. A "create_user" that is not a boolean is ignored rather
    // than refused, and so is a "data" that is not an object.
    bool createUser = true;
    if (const auto found = body.find("create_user"); found != body.end() && found->is_boolean())
        createUser = found->get<bool>();
    Json data = Json::object();
    if (const auto found = body.find("data"); found != body.end() && found->is_object())
        data = *found;

    auto connection = m_authPool.acquire();
    Mail mail;
    inTransaction(*connection, false, [&] {
        // The lock makes requests for the same existing user take turns, so two of them cannot
        // both pass the waiting-time check below and replace each other's code.
        auto user = connection->exec("select id::text, email_confirmed_at is not null from auth.users where "
                                     "lower(email) = $1 and deleted_at is null "
                                     "for update",
                                     {email});
        std::string userId;
        bool confirmed = false;
        if (user.rows() == 0) {
            if (!createUser)
                refuse(422, "otp_disabled", "Signups not allowed for otp");
            // The request's "data" is stored only here, as metadata of a new account; for an
            // existing one it has no effect. The confirmation time is not set, so authVerify has
            // to supply it.
            userId
                = connection
                      ->exec(
                          "insert into auth.users (instance_id, email, raw_app_meta_data, "
                          "raw_user_meta_data, "
                          "confirmation_token, recovery_token, email_change_token_new, email_change) "
                          "values ('00000000-0000-0000-0000-000000000000', $1, "
                          "'{\"provider\":\"email\",\"providers\":[\"email\"]}', $2::jsonb, '', '', '', '') "
                          "returning id::text",
                          {email, data.dump()})
                      .value(0, 0);
        } else {
            userId = user.value(0, 0);
            confirmed = user.value(0, 1) == "t";
        }
        // Finds a code still inside the waiting time and computes the seconds left, rounded up.
        // With a 60-second wait and a code 20.3 seconds old, 39.7 are left and the client is told
        // 40.
        auto recent = connection->exec("select ceil(extract(epoch from (created_at + make_interval(secs => "
                                       "$2::int) - now() at time zone 'utc')))::int "
                                       "from auth.one_time_tokens where user_id = $1::uuid and created_at + "
                                       "make_interval(secs => $2::int) > now() at time zone 'utc'",
                                       {userId, std::to_string(m_config.otpFrequency)});
        if (recent.rows() > 0)
            refuse(429, "over_email_send_rate_limit",
                   "For security purposes, you can only request this after " + recent.value(0, 0)
                       + " seconds.");
        // Kept as text because leading zeros count: "004217" must stay six characters for the hash
        // to match later.
        const std::string code = randomDigits(6);
        const std::string type = confirmed ? "recovery_token" : "confirmation_token";
        // Removing the user's earlier codes first means that only the newest one can be verified.
        // It also removes their miss counts, which is why authVerify keeps a separate limit per
        // address.
        connection->exec("delete from auth.one_time_tokens where user_id = $1::uuid", {userId});
        // Only a hash of address and code is stored. authVerify must join the same normalized
        // address and code in the same order, and a code cannot match for another address.
        connection->exec(
            "insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to, created_at) "
            "values ($1::uuid, $2, $3, $4, now() at time zone 'utc')",
            {userId, type, sha224Hex(email + code), email});
        mail = Mail{email, confirmed ? "magiclink" : "signup", code,
                    confirmed ? "Your Magic Link" : "Confirm Your Signup", nowSeconds()};
    });
    // Sent after the transaction, so a failure while storing the code means no mail goes out. The
    // answer is the same for new and existing accounts.
    sendMail(mail);
    HttpAnswer answer;
    answer.body = "{}";
    return answer;
}

// Checks a mailed code and, on a match, uses it up, confirms the address and opens a session.
HttpAnswer Server::authVerify(const httplib::Request &request)
{
    const Json body = parseObject(request);
    const std::string type = stringMember(body, "type");
    const std::string email = normalizeEmail(stringMember(body, "email"));
    const std::string token = stringMember(body, "token");
    if (type.empty())
        refuse(400, "validation_failed", "Verify requires a verification type");
    // The three accepted types are treated alike from here on; the type only decides whether the
    // request is taken at all.
    if (type != "email" && type != "magiclink" && type != "signup")
        refuse(400, "validation_failed", "Unsupported verification type: " + type);
    if (!stringMember(body, "token_hash").empty())
        refuse(400, "validation_failed", "Verification by token_hash is not offered by the local stand-in");
    if (email.empty() || token.empty())
        refuse(400, "validation_failed",
               "Only an email address or phone number should be provided on verify");

    // Each code is void after a few misses, and an address gets a new one each minute; this
    // budget spans codes, so that asking for new codes does not buy more guesses.
    if (!m_codeLimiter.allows(email))
        refuse(429, "over_request_rate_limit", "Request rate limit reached");
    auto connection = m_authPool.acquire();
    // As in the refresh grant, a refusal is thrown only after the transaction, because a miss has
    // to be counted in the database and not rolled back.
    std::optional<AuthFailure> failure;
    HttpAnswer answer;
    inTransaction(*connection, false, [&] {
        // The lock on the code's row makes parallel guesses take turns, so each miss is counted
        // and one code cannot open two sessions.
        auto found = connection->exec("select u.id::text, o.token_hash, o.created_at + make_interval(secs => "
                                      "$2::int) > now() at time zone 'utc', "
                                      "coalesce(u.banned_until > now(), false), o.id::text "
                                      "from auth.users u join auth.one_time_tokens o on o.user_id = u.id "
                                      "where lower(u.email) = $1 and u.deleted_at is null for update of o",
                                      {email, std::to_string(m_config.otpExpiry)});
        // With no row, a string of 56 characters, the length of a SHA-224 digest in hex, lets the
        // comparison run as usual. The refusal then rests on the rows() test below, not on this
        // value.
        const std::string expected = found.rows() ? found.value(0, 1) : std::string(56, '0');
        const std::string actual = sha224Hex(email + token);
        // The sizes must be compared first, since CRYPTO_memcmp reads actual.size() bytes from
        // both buffers. Its running time does not depend on where they differ.
        const bool matches = expected.size() == actual.size()
            && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
        // An unknown address, a wrong code and an expired one share one answer. Only a wrong code
        // against a stored row counts as a miss; the right code sent too late does not.
        if (found.rows() == 0 || !matches || found.value(0, 2) != "t") {
            if (found.rows() > 0 && !matches) {
                // Six digits are guessed one try at a time: a code that has been missed
                // kMaxCodeFailures times is void, and the address needs a new one. The count
                // is committed with the refusal.
                connection->exec(
                    "update auth.one_time_tokens set failed_verifications = failed_verifications "
                    "+ 1 where id = $1::uuid",
                    {found.value(0, 4)});
                // Runs after the increment and so sees the new count: a code at 4 misses goes to 5
                // and is deleted by this same attempt.
                connection->exec("delete from auth.one_time_tokens where id = $1::uuid and "
                                 "failed_verifications >= $2::int",
                                 {found.value(0, 4), std::to_string(kMaxCodeFailures)});
                m_codeLimiter.recordFailure(email);
            }
            failure = AuthFailure{403, "otp_expired", "Token has expired or is invalid"};
            return;
        }
        // Comes after the match, so only someone holding the code learns of the ban, and the code
        // is not used up.
        if (found.value(0, 3) == "t") {
            failure = AuthFailure{400, "user_banned", "User is banned"};
            return;
        }
        const std::string userId = found.value(0, 0);
        // Deleting the code before the session is created makes it single-use.
        connection->exec("delete from auth.one_time_tokens where user_id = $1::uuid", {userId});
        // The coalesce keeps the first confirmation time on later sign-ins. Setting it also lifts
        // the "Email not confirmed" refusal in authPasswordGrant.
        connection->exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
                         "where id = $1::uuid",
                         {userId});
        std::string refreshToken;
        const std::string sessionId = newSession(*connection, userId, refreshToken);
        answer.body = issueSession(*connection, userId, sessionId, refreshToken, "otp").dump();
    });
    if (failure)
        throw *failure;
    return answer;
}

namespace {
// The signed-in user of a request to /user or /logout: {sub, session_id}.
Json requireUserToken(const httplib::Request &request, const Jwt &jwt)
{
    const auto token = bearerToken(request);
    if (!token || token->empty())
        refuse(401, "no_authorization", "This endpoint requires a valid Bearer token");
    // No leeway is given, so expiry is judged by this server's clock alone.
    const auto verified = jwt.verify(*token, 0);
    // Each case except None throws, so the code after the switch runs only for a verified token.
    switch (verified.failure) {
    case Jwt::Failure::None:
        break;
    case Jwt::Failure::Expired:
        refuse(
            403, "bad_jwt",
            "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
    case Jwt::Failure::NoExpiry:
        refuse(403, "bad_jwt",
               "invalid JWT: unable to parse or verify signature, token has invalid claims: token is missing "
               "required claim: exp claim is required");
    case Jwt::Failure::NotYetValid:
        refuse(403, "bad_jwt",
               "invalid JWT: unable to parse or verify signature, token has invalid claims: token is not "
               "valid yet");
    case Jwt::Failure::WrongAudience:
        refuse(
            403, "bad_jwt",
            "invalid JWT: unable to parse or verify signature, token has invalid claims: token has invalid "
            "audience");
    case Jwt::Failure::Malformed:
        refuse(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is malformed");
    case Jwt::Failure::BadSignature:
        refuse(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
    }
    // Jwt::verify accepts a token whose "sub" is absent or null, so the check is made here.
    // Callers can then rely on a non-empty user id.
    const auto sub = verified.claims.find("sub");
    if (sub == verified.claims.end() || !sub->is_string() || sub->get<std::string>().empty())
        refuse(403, "bad_jwt", "invalid claim: missing sub claim");
    return verified.claims;
}
} // namespace

// Ends sessions by deleting their rows: all of the user's, only the token's own, or all but that
// one. Refresh tokens of a deleted session stop working because authRefreshGrant joins the
// session.
HttpAnswer Server::authLogout(const httplib::Request &request)
{
    const Json claims = requireUserToken(request, m_jwt);
    std::string scope = request.get_param_value("scope");
    if (scope.empty())
        scope = "global";
    // After this check the final else in the transaction can only mean "others". A new scope needs
    // a branch there as well as an entry here.
    if (scope != "global" && scope != "local" && scope != "others")
        refuse(400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    const std::string userId = stringClaim(claims, "sub");
    const std::string sessionId = stringClaim(claims, "session_id");
    auto connection = m_authPool.acquire();
    inTransaction(*connection, false, [&] {
        // The session must exist and belong to the user, so repeating a logout with the same
        // access token gives 403. A token without a session_id claim is refused too, since an
        // empty id matches no row.
        auto session = connection->exec(
            "select 1 from auth.sessions where id::text = $1 and user_id::text = $2", {sessionId, userId});
        if (session.rows() == 0)
            refuse(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        if (scope == "global")
            connection->exec("delete from auth.sessions where user_id::text = $1", {userId});
        else if (scope == "local")
            connection->exec("delete from auth.sessions where id::text = $1", {sessionId});
        else
            connection->exec("delete from auth.sessions where user_id::text = $1 and id::text <> $2",
                             {userId, sessionId});
    });
    HttpAnswer answer;
    answer.status = 204;
    return answer;
}

HttpAnswer Server::authUser(const httplib::Request &request)
{
    const Json claims = requireUserToken(request, m_jwt);
    auto connection = m_authPool.acquire();
    const std::string sessionId = stringClaim(claims, "session_id");
    // Looking up the session makes an unexpired access token stop working here once its session is
    // deleted. A token that carries no session_id skips the check.
    if (!sessionId.empty()) {
        auto session = connection->exec("select 1 from auth.sessions where id::text = $1", {sessionId});
        if (session.rows() == 0)
            refuse(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    }
    HttpAnswer answer;
    answer.body = userObject(*connection, stringClaim(claims, "sub")).dump();
    return answer;
}

// Creates a user for a caller whose token has the service_role role. The token is checked before
// the body is parsed, and it needs no "sub", unlike in requireUserToken.
HttpAnswer Server::authAdminCreateUser(const httplib::Request &request)
{
    const auto token = bearerToken(request);
    if (!token || token->empty())
        refuse(401, "no_authorization", "This endpoint requires a valid Bearer token");
    const auto verified = m_jwt.verify(*token, 0);
    if (verified.failure != Jwt::Failure::None)
        refuse(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    if (stringClaim(verified.claims, "role") != "service_role")
        refuse(403, "not_admin", "User not allowed");

    const Json body = parseObject(request);
    const std::string email = normalizeEmail(stringMember(body, "email"));
    const std::string password = stringMember(body, "password");
    if (!plausibleEmail(email))
        refuse(400, "validation_failed", "Unable to validate email address: invalid format");
    // An empty password is allowed and stored as null. Such an account cannot use the password
    // grant, whose query requires a stored hash, but it can still sign in with a mailed code.
    if (!password.empty() && password.size() < 6)
        refuse(422, "weak_password", "Password should be at least 6 characters.");
    // Unless this is set to true the confirmation time stays null, and password sign-in is refused
    // until a mailed code has been verified.
    bool confirm = false;
    if (const auto found = body.find("email_confirm"); found != body.end() && found->is_boolean())
        confirm = found->get<bool>();
    Json userMetadata = Json::object();
    if (const auto found = body.find("user_metadata"); found != body.end() && found->is_object())
        userMetadata = *found;
    Json appMetadata{{"provider", "email"}, {"providers", Json::array({"email"})}};
    // A shallow merge: a key from the request replaces the default whole, so a given "providers"
    // array is not combined with ["email"], while untouched defaults remain.
    if (const auto found = body.find("app_metadata"); found != body.end() && found->is_object())
        appMetadata.update(*found);

    auto connection = m_authPool.acquire();
    return inTransaction(*connection, false, [&] {
        // Unlike the sign-in queries this one does not filter on deleted_at, so an address still
        // held by a row marked deleted counts as taken.
        auto existing = connection->exec("select 1 from auth.users where lower(email) = $1", {email});
        if (existing.rows() > 0)
            refuse(422, "email_exists", "A user with this email address has already been registered");
        const std::string userId
            = connection
                  ->exec(
                      "insert into auth.users (instance_id, email, encrypted_password, email_confirmed_at, "
                      "raw_app_meta_data, raw_user_meta_data, confirmation_token, recovery_token, "
                      "email_change_token_new, email_change) values ('00000000-0000-0000-0000-000000000000', "
                      "$1, "
                      "case when $2 = '' then null else extensions.crypt($2, extensions.gen_salt('bf')) end, "
                      "case when $3 then now() end, $4::jsonb, $5::jsonb, '', '', '', '') returning id::text",
                      {email, password, confirm ? "true" : "false", appMetadata.dump(), userMetadata.dump()})
                  .value(0, 0);
        // The user id is passed twice because it is used both as text and as uuid, and a parameter
        // has a single type within a statement.
        connection->exec(
            "insert into auth.identities (provider_id, user_id, identity_data, provider) "
            "values ($1, $2::uuid, jsonb_build_object('sub', $1::text, 'email', $3::text), 'email')",
            {userId, userId, email});
        HttpAnswer answer;
        answer.body = userObject(*connection, userId).dump();
        return answer;
    });
}

} // namespace localsupabase
