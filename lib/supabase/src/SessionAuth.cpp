#include "SessionAuth.h"

#include "Logging.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace supabase::detail {

namespace {

using namespace std::chrono_literals;

// auth-js refreshes 90 s ahead of expiry. Short-lived tokens (a test server) get half their
// lifetime instead, so that a fresh token never counts as expiring.
constexpr qint64 refreshMarginSeconds = 90;
// How soon an unreachable server is tried again: doubling from 30 s up to 10 min.
constexpr auto firstRetry = 30s;
constexpr auto longestRetry = 10min;
// The restore at start-up keeps the window waiting: a silent server is given up on sooner.
constexpr auto restoreTimeout = 10s;

const QByteArray apiVersion = QByteArrayLiteral("2024-01-01");

qint64 marginFor(const Session &session)
{
    return std::min(refreshMarginSeconds, session.lifetimeSeconds / 2);
}

// Statuses of a refresh that say nothing about the token: the server or a gateway is busy,
// down or overloaded. The session is kept for a later try.
bool isTransient(int status)
{
    return status >= 500 || status == 408 || status == 409 || status == 429;
}

Session parseSession(const QByteArray &body, const QDateTime &now)
{
    // The parser's own message may quote the body, which holds the tokens: it is not kept.
    const Error malformed(0, QStringLiteral("bad_session"),
                          QStringLiteral("The auth service answered without a session"));
    Json json;
    try {
        json = parseJson(body);
    } catch (const Error &) {
        throw malformed;
    }
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()
        || !json.contains("refresh_token") || !json["refresh_token"].is_string())
        throw malformed;

    Session session;
    session.accessToken = fromStd(json["access_token"].get<std::string>());
    session.refreshToken = fromStd(json["refresh_token"].get<std::string>());
    // The lifetime, counted on this machine's clock, is immune to a clock set wrong.
    if (json.contains("expires_in") && json["expires_in"].is_number()) {
        session.lifetimeSeconds = json["expires_in"].get<qint64>();
        session.expiresAt = now.addSecs(session.lifetimeSeconds);
    } else if (json.contains("expires_at") && json["expires_at"].is_number()) {
        session.expiresAt = QDateTime::fromSecsSinceEpoch(json["expires_at"].get<qint64>(), Qt::UTC);
        session.lifetimeSeconds = std::max<qint64>(0, now.secsTo(session.expiresAt));
    } else {
        throw malformed;
    }
    const Json &user = json.contains("user") ? json["user"] : Json();
    if (user.is_object()) {
        if (user.contains("id") && user["id"].is_string())
            session.user.id = fromStd(user["id"].get<std::string>());
        if (user.contains("email") && user["email"].is_string())
            session.user.email = fromStd(user["email"].get<std::string>());
    }
    return session;
}

void throwIfFailed(const HttpResponse &response)
{
    if (!response.reachedServer())
        throw Http::transportError(response);
    if (!response.succeeded())
        throw AuthError::fromResponse(response.status, response.body, response.errorCodeHeader);
}

QByteArray jsonBody(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

} // namespace

SessionAuth::SessionAuth(Http &http, Options options, QObject *parent)
    : Auth(parent)
    , m_http(http)
    , m_options(std::move(options))
    , m_lock(m_options.lockPath, 2 * http.timeout() + 10s)
{
    if (!m_options.store)
        m_options.store = std::make_shared<MemorySessionStore>();
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshInBackground(); });
}

SessionAuth::~SessionAuth() = default;

void SessionAuth::close()
{
    m_closed = true;
    m_refreshTimer.stop();
    m_lock.close();
}

QDateTime SessionAuth::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

bool SessionAuth::isExpiring() const
{
    return m_session && now().addSecs(marginFor(*m_session)) >= m_session->expiresAt;
}

std::optional<User> SessionAuth::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<HttpResponse> SessionAuth::authRequest(QByteArray path, QByteArray query, QByteArray body,
                                                   QString bearer, std::chrono::milliseconds timeout)
{
    HeaderList headers{{"Accept", "application/json"}, {"X-Supabase-Api-Version", apiVersion}};
    if (!body.isEmpty())
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    const QUrl url = m_http.url(QStringLiteral("/auth/v1") + QString::fromLatin1(path), query);
    co_return co_await m_http.perform("POST", url, std::move(headers), std::move(body), std::move(bearer),
                                      timeout);
}

QCoro::Task<void> SessionAuth::initialize()
{
    if (m_initialized)
        co_return;
    m_initialized = true;
    QPointer<SessionAuth> self(this);
    std::optional<QString> stored;
    try {
        stored = co_await m_options.store->load();
    } catch (const std::exception &) {
        stored.reset();
    }
    if (!self || m_session || !stored || stored->isEmpty())
        co_return;
    m_pendingRefreshToken = *stored;
    m_restoring = true;
    const Outcome outcome = co_await refresh();
    if (!self)
        co_return;
    m_restoring = false;
    if (outcome == Outcome::Unreachable)
        qCDebug(lcSupabase)
            << "restore: the server did not answer; the stored session is kept for a later try";
}

QCoro::Task<void> SessionAuth::signInWithPassword(QString email, QString password)
{
    const Json body{{"email", toStd(email)}, {"password", toStd(password)}};
    const HttpResponse response
        = co_await authRequest("/token", "grant_type=password", jsonBody(body), m_http.anonKey());
    throwIfFailed(response);
    co_await startSession(parseSession(response.body, now()));
}

QCoro::Task<void> SessionAuth::signInWithOtp(QString email, bool createUser)
{
    const Json body{{"email", toStd(email)}, {"create_user", createUser}, {"data", Json::object()}};
    const HttpResponse response = co_await authRequest("/otp", {}, jsonBody(body), m_http.anonKey());
    throwIfFailed(response);
}

QCoro::Task<void> SessionAuth::verifyOtp(QString email, QString token)
{
    const Json body{{"type", "email"}, {"email", toStd(email)}, {"token", toStd(token)}};
    const HttpResponse response = co_await authRequest("/verify", {}, jsonBody(body), m_http.anonKey());
    throwIfFailed(response);
    co_await startSession(parseSession(response.body, now()));
}

QCoro::Task<void> SessionAuth::startSession(Session session)
{
    QPointer<SessionAuth> self(this);
    const quint64 generation = ++m_generation;
    {
        // Stored first, under the lock: a refresh elsewhere must not overwrite it with the
        // token of the session before.
        const std::unique_ptr<QLockFile> lock = co_await m_lock.acquire();
        if (!self || generation != m_generation)
            co_return;
        try {
            co_await m_options.store->save(session.refreshToken);
        } catch (const std::exception &) {
            // The store reports its own failures; the session still holds for this run.
        }
        if (!self)
            co_return;
    }
    if (generation != m_generation)
        co_return; // signed out while the session was being stored
    m_session = std::move(session);
    m_pendingRefreshToken.clear();
    scheduleRefresh(false);
    Q_EMIT stateChanged(AuthEvent::SignedIn);
}

QCoro::Task<void> SessionAuth::signOut()
{
    QPointer<SessionAuth> self(this);
    const bool expiring = isExpiring();
    const std::optional<Session> session = std::exchange(m_session, std::nullopt);
    ++m_generation;
    m_pendingRefreshToken.clear();
    m_refreshTimer.stop();
    if (session)
        Q_EMIT stateChanged(AuthEvent::SignedOut);
    if (!self)
        co_return;
    {
        const std::unique_ptr<QLockFile> lock = co_await m_lock.acquire();
        if (!self)
            co_return;
        try {
            co_await m_options.store->clear();
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
    }
    if (!session)
        co_return;
    // Logout needs a live access token: an expired one (the machine slept) is refused with 403
    // and the refresh token would outlive the sign-out. A fresh one is fetched first, or after
    // the server refused the one held (this machine's clock may be wrong).
    QString accessToken = session->accessToken;
    bool refreshed = false;
    if (expiring) {
        refreshed = true;
        const std::optional<QString> fresh = co_await accessTokenForLogout(session->refreshToken);
        if (!self)
            co_return;
        if (!fresh) {
            qCDebug(lcSupabase) << "sign-out: the server was not told: it could not be reached";
            co_return;
        }
        if (!fresh->isEmpty())
            accessToken = *fresh;
    }
    HttpResponse response = co_await authRequest("/logout", "scope=local", {}, accessToken);
    if (!self)
        co_return;
    if (!refreshed && (response.status == 401 || response.status == 403)) {
        const std::optional<QString> fresh = co_await accessTokenForLogout(session->refreshToken);
        if (!self)
            co_return;
        if (fresh && !fresh->isEmpty()) {
            response = co_await authRequest("/logout", "scope=local", {}, *fresh);
            if (!self)
                co_return;
        }
    }
    // 401/403/404: the server no longer knows the session, which is what was asked.
    if (!response.reachedServer())
        qCDebug(lcSupabase) << "sign-out: the server was not told:" << response.networkErrorText;
    else if (!response.succeeded() && response.status != 401 && response.status != 403
             && response.status != 404)
        qCDebug(lcSupabase) << "sign-out: the server answered" << response.status;
}

QCoro::Task<std::optional<QString>> SessionAuth::accessTokenForLogout(QString refreshToken)
{
    const Json body{{"refresh_token", toStd(refreshToken)}};
    const HttpResponse response
        = co_await authRequest("/token", "grant_type=refresh_token", jsonBody(body), m_http.anonKey());
    if (!response.reachedServer())
        co_return std::nullopt;
    if (!response.succeeded()) {
        // Refused: the session has ended already.
        qCDebug(lcSupabase) << "sign-out: no fresh token for the logout:" << response.status;
        co_return QString();
    }
    try {
        // Its refresh token is not kept: the logout ends the session it belongs to.
        co_return parseSession(response.body, now()).accessToken;
    } catch (const Error &) {
        co_return QString();
    }
}

QCoro::Task<QString> SessionAuth::bearerToken()
{
    if (!m_session)
        co_return QString(m_http.anonKey());
    if (isExpiring()) {
        QPointer<SessionAuth> self(this);
        co_await refresh();
        if (!self)
            co_return QString();
        // The user was signed out on the way: sending the anon key instead would read as an
        // empty result rather than as the failure it is.
        if (!m_session)
            throw Error(401, QStringLiteral("session_expired"),
                        QStringLiteral("Your session has ended. Please sign in again."));
    }
    // A copy: QCoro's co_return moves from a named member.
    co_return QString(m_session->accessToken);
}

QCoro::Task<bool> SessionAuth::refreshAfterUnauthorized()
{
    return refreshAfterUnauthorized(m_session ? m_session->accessToken : QString());
}

QCoro::Task<bool> SessionAuth::refreshAfterUnauthorized(QString rejectedToken)
{
    if (!m_session)
        co_return false;
    if (m_session->accessToken != rejectedToken)
        co_return true;
    QPointer<SessionAuth> self(this);
    const Outcome outcome = co_await refresh();
    if (!self || !m_session)
        co_return false;
    co_return outcome == Outcome::Refreshed || m_session->accessToken != rejectedToken;
}

QCoro::Task<SessionAuth::Outcome> SessionAuth::refresh()
{
    if (m_refreshing) {
        // One refresh in flight: later callers share its outcome.
        const int outcome = co_await qCoro(this, &SessionAuth::refreshFinished);
        co_return static_cast<Outcome>(outcome);
    }
    QPointer<SessionAuth> self(this);
    m_refreshing = true;
    m_refreshTimer.stop();
    Outcome outcome = Outcome::Unreachable;
    try {
        outcome = co_await refreshUnderLock();
    } catch (const std::exception &) {
        // Nothing from the exception is printed: a malformed answer may quote a token.
        qCDebug(lcSupabase) << "refresh: failed unexpectedly; the session is kept";
    }
    if (!self)
        co_return outcome;
    m_refreshing = false;
    m_failedRefreshes = outcome == Outcome::Unreachable ? m_failedRefreshes + 1 : 0;
    scheduleRefresh(outcome == Outcome::Unreachable);
    Q_EMIT refreshFinished(static_cast<int>(outcome));
    co_return outcome;
}

QCoro::Task<SessionAuth::Outcome> SessionAuth::refreshUnderLock()
{
    QPointer<SessionAuth> self(this);
    const quint64 generation = m_generation;
    QString token = m_session ? m_session->refreshToken : m_pendingRefreshToken;
    if (token.isEmpty())
        co_return Outcome::NoSession;

    std::unique_ptr<QLockFile> lock = co_await m_lock.acquire();
    if (!self || generation != m_generation)
        co_return Outcome::Superseded;

    // A refresh token works once. Another running copy may have spent ours already and stored
    // its successor: read it again under the lock.
    std::optional<QString> stored;
    try {
        stored = co_await m_options.store->load();
    } catch (const std::exception &) {
        stored.reset();
    }
    if (!self || generation != m_generation)
        co_return Outcome::Superseded;
    if (stored && !stored->isEmpty() && *stored != token) {
        qCDebug(lcSupabase) << "refresh: the stored session moved on in another copy; going on from there";
        token = *stored;
    }

    const Json body{{"refresh_token", toStd(token)}};
    const HttpResponse response = co_await authRequest(
        "/token", "grant_type=refresh_token", jsonBody(body), m_http.anonKey(),
        m_restoring ? std::min<std::chrono::milliseconds>(restoreTimeout, m_http.timeout())
                    : std::chrono::milliseconds::zero());
    if (!self || generation != m_generation)
        co_return Outcome::Superseded;

    if (!response.reachedServer() || isTransient(response.status)) {
        if (response.reachedServer())
            qCDebug(lcSupabase) << "refresh: the server answered" << response.status
                                << "- the session is kept";
        else
            qCDebug(lcSupabase) << "refresh: server unreachable:" << response.networkErrorText
                                << "- the session is kept";
        co_return Outcome::Unreachable;
    }

    if (!response.succeeded()) {
        const AuthError error
            = AuthError::fromResponse(response.status, response.body, response.errorCodeHeader);
        qCDebug(lcSupabase) << "refresh: the token was refused:" << response.status << error.code()
                            << "- signing out";
        const bool wasSignedIn = m_session.has_value();
        ++m_generation;
        m_session.reset();
        m_pendingRefreshToken.clear();
        try {
            co_await m_options.store->clear();
        } catch (const std::exception &) {
        }
        if (!self)
            co_return Outcome::Refused;
        lock.reset();
        if (wasSignedIn)
            Q_EMIT stateChanged(AuthEvent::SignedOut);
        co_return Outcome::Refused;
    }

    Session session;
    try {
        session = parseSession(response.body, now());
    } catch (const Error &) {
        qCDebug(lcSupabase) << "refresh: the answer held no session; the session is kept";
        co_return Outcome::Unreachable;
    }
    // The old token is spent now: the new one is stored before it is used.
    try {
        co_await m_options.store->save(session.refreshToken);
    } catch (const std::exception &) {
    }
    if (!self || generation != m_generation)
        co_return Outcome::Superseded;

    const bool sameUser = m_session && m_session->user.id == session.user.id;
    m_session = std::move(session);
    m_pendingRefreshToken.clear();
    lock.reset();
    Q_EMIT stateChanged(sameUser ? AuthEvent::TokenRefreshed : AuthEvent::SignedIn);
    co_return Outcome::Refreshed;
}

QCoro::Task<void> SessionAuth::refreshInBackground()
{
    try {
        co_await refresh();
    } catch (const std::exception &) {
        // refresh() reports its own failures
    }
}

void SessionAuth::scheduleRefresh(bool afterFailure)
{
    m_refreshTimer.stop();
    if (m_closed || !m_options.autoRefresh || (!m_session && m_pendingRefreshToken.isEmpty()))
        return;
    std::chrono::milliseconds delay = std::min<std::chrono::milliseconds>(
        firstRetry * (1 << std::clamp(m_failedRefreshes - 1, 0, 5)), longestRetry);
    if (m_session && !afterFailure) {
        const QDateTime due = m_session->expiresAt.addSecs(-marginFor(*m_session));
        const qint64 dueInMs = std::clamp<qint64>(now().msecsTo(due), 1000, 24LL * 3600 * 1000);
        delay = std::chrono::milliseconds(dueInMs);
    }
    m_refreshTimer.start(delay);
}

} // namespace supabase::detail
