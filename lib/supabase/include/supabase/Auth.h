#pragma once

#include "supabase/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace supabase {

class Client;

struct User
{
    QString id;
    QString email;
};

// SignedIn: a password sign-in, a verified code, a restored session. TokenRefreshed: a refresh
// of the same user's session. SignedOut: sign-out, or a refresh the server refused.
// InitialSession and UserUpdated are not sent by this client.
enum class AuthEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed, UserUpdated };

// Session handling of the backend's auth service. One refresh is in flight at a time; a
// refresh is taken ahead of expiry (90 s, or half the token's lifetime when that is shorter)
// and once after a 401; a lock shared between processes guards it, and the stored token is
// read again under it, so that two running copies never spend one refresh token twice. An
// unreachable server keeps the session for a later try; only a refused token ends it.
class Auth : public QObject
{
    Q_OBJECT
public:
    // Restores a stored session (refresh with the stored token). Never throws for an
    // unreachable server: the stored token is then kept for a later try (in the background,
    // from 30 s on, backing off). A server that does not answer is given up on after 10 s.
    virtual QCoro::Task<void> initialize() = 0;

    virtual std::optional<User> currentUser() const = 0;

    // Each throws AuthError with the service's message, or Error for transport failures.
    virtual QCoro::Task<void> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<void> signInWithOtp(QString email, bool createUser = true) = 0;
    virtual QCoro::Task<void> verifyOtp(QString email, QString token) = 0;

    // Drops the local session first (emits SignedOut), then tells the server; a server
    // failure is swallowed.
    virtual QCoro::Task<void> signOut() = 0;

    // A valid access token for the next request (refreshing when close to expiry), or the
    // anon key when no one is signed in. Throws Error (401, "session_expired") when the
    // refresh this needed was refused and the user is now signed out.
    virtual QCoro::Task<QString> bearerToken() = 0;
    // Called by the request layer after a 401: refresh once. Returns false when it could not
    // (nobody signed in, server unreachable, token refused).
    virtual QCoro::Task<bool> refreshAfterUnauthorized() = 0;

Q_SIGNALS:
    void stateChanged(supabase::AuthEvent event);

protected:
    using QObject::QObject;
};

} // namespace supabase
