#pragma once

#include "supabase/Auth.h"
#include "supabase/SessionStore.h"

#include "Http.h"
#include "RefreshLock.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace supabase::detail {

struct Session
{
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    qint64 lifetimeSeconds = 0;
    User user;
};

// The auth service's session: sign-in, restore, refresh and sign-out against /auth/v1.
class SessionAuth final : public Auth
{
    Q_OBJECT
public:
    struct Options
    {
        std::shared_ptr<SessionStore> store;
        QString lockPath;
        bool autoRefresh = true;
        std::function<QDateTime()> clock;
    };

    SessionAuth(Http &http, Options options, QObject *parent = nullptr);
    ~SessionAuth() override;

    // Ends the waits for the refresh lock as the client's close() ends its requests, and stops
    // refreshing.
    void close();

    QCoro::Task<void> initialize() override;
    std::optional<User> currentUser() const override;
    QCoro::Task<void> signInWithPassword(QString email, QString password) override;
    QCoro::Task<void> signInWithOtp(QString email, bool createUser = true) override;
    QCoro::Task<void> verifyOtp(QString email, QString token) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<QString> bearerToken() override;
    QCoro::Task<bool> refreshAfterUnauthorized() override;

    // After a 401 for `rejectedToken`: when the session already moved on to another access
    // token, the request only needs to be sent again; otherwise refresh once.
    QCoro::Task<bool> refreshAfterUnauthorized(QString rejectedToken);

    enum class Outcome { Refreshed, Unreachable, Refused, NoSession, Superseded };

Q_SIGNALS:
    void refreshFinished(int outcome);

private:
    QCoro::Task<Outcome> refresh();
    QCoro::Task<Outcome> refreshUnderLock();
    QCoro::Task<void> startSession(Session session);
    QCoro::Task<HttpResponse> authRequest(QByteArray path, QByteArray query, QByteArray body, QString bearer,
                                          std::chrono::milliseconds timeout
                                          = std::chrono::milliseconds::zero());
    QCoro::Task<void> refreshInBackground();
    // A fresh access token from `refreshToken` for the logout: empty when the server refused,
    // none when it could not be reached.
    QCoro::Task<std::optional<QString>> accessTokenForLogout(QString refreshToken);
    void scheduleRefresh(bool afterFailure);
    bool isExpiring() const;
    QDateTime now() const;

    Http &m_http;
    Options m_options;
    RefreshLock m_lock;
    std::optional<Session> m_session;
    // A stored refresh token whose restore failed for an unreachable server: tried again later.
    QString m_pendingRefreshToken;
    // Changes with every sign-in and sign-out: a refresh that started before is void.
    quint64 m_generation = 0;
    bool m_initialized = false;
    bool m_restoring = false;
    bool m_refreshing = false;
    int m_failedRefreshes = 0; // in a row, for the back-off of background retries
    QTimer m_refreshTimer;
    bool m_closed = false; // by close(): no refresh is scheduled any more
};

} // namespace supabase::detail
