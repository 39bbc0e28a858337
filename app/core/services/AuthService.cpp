/*
 * Puts the backend client's authentication behind calls that return results instead of throwing,
 * and tells listeners through one signal when the user may have changed. init() restores the
 * session and then starts relaying the client's own state changes. The user, id and e-mail are
 * read from the client on each call, so there is no second copy to go stale.
 */
#include "core/services/AuthService.h"

#include "core/support/Logging.h"
#include "core/support/StateError.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

namespace {

const QString notConfigured = QStringLiteral("Supabase not configured");

// The failure of a sign-in step for the exception being handled: an authentication error's
// message as the backend worded it, any other error's text.
Failure signInFailure()
{
    // Rethrows the current exception to sort it by type, so this may be called only from inside a
    // catch block; elsewhere the bare throw would end the program.
    try {
        throw;
    } catch (const supabase::AuthError &error) {
        Failure failure = Failure::fromException(error);
        // An empty backend message would leave the user without a reason, so the general text
        // stays in that case.
        if (!error.message().isEmpty())
            failure.message = error.message();
        return failure;
    } catch (...) {
        return Failure::fromCurrentException();
    }
}

} // namespace

AuthService::AuthService(supabase::Client *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

QCoro::Task<void> AuthService::init()
{
    if (m_client) {
        try {
            co_await m_client->auth().initialize();
        } catch (...) {
            // Start-up goes on to the sign-in screen; the client keeps what it could restore.
            qCDebug(lcAuth).noquote() << QStringLiteral("[AuthService] init: ") + currentErrorText();
        }
        // Guards against a second init() connecting again, which would send changed() twice for
        // each state change.
        if (!m_subscribed) {
            connect(&m_client->auth(), &supabase::Auth::stateChanged, this, [this] { Q_EMIT changed(); });
            m_subscribed = true;
        }
    }
    // Reached without a client and after a failed restore as well, so whoever waits for readiness
    // is not left hanging.
    m_ready = true;
    Q_EMIT changed();
}

std::optional<supabase::User> AuthService::user() const
{
    if (!m_client)
        return std::nullopt;
    return m_client->auth().currentUser();
}

std::optional<QString> AuthService::userId() const
{
    if (const auto current = user())
        return current->id;
    return std::nullopt;
}

std::optional<QString> AuthService::email() const
{
    if (const auto current = user())
        return current->email;
    return std::nullopt;
}

QCoro::Task<Result<>> AuthService::signInWithPassword(QString email, QString password)
{
    if (!m_client)
        co_return Result<>::failed(FailureKind::Other, notConfigured);
    try {
        // Spaces around the e-mail are dropped, but the password goes out exactly as typed, since
        // spaces can be part of it.
        co_await m_client->auth().signInWithPassword(email.trimmed(), password);
    } catch (...) {
        co_return Result<>::failed(signInFailure());
    }
    Q_EMIT changed();
    co_return Result<>::done();
}

QCoro::Task<Result<>> AuthService::signInWithOtp(QString email)
{
    if (!m_client)
        co_return Result<>::failed(FailureKind::Other, notConfigured);
    try {
        co_await m_client->auth().signInWithOtp(email.trimmed());
    } catch (...) {
        co_return Result<>::failed(signInFailure());
    }
    // No changed() here: requesting a code signs nobody in. That happens in verifyOtp(), which
    // does signal.
    co_return Result<>::done();
}

QCoro::Task<Result<>> AuthService::verifyOtp(QString email, QString code)
{
    if (!m_client)
        co_return Result<>::failed(FailureKind::Other, notConfigured);
    try {
        // The code is trimmed too, as one copied from a message easily brings a space along.
        co_await m_client->auth().verifyOtp(email.trimmed(), code.trimmed());
    } catch (...) {
        co_return Result<>::failed(signInFailure());
    }
    Q_EMIT changed();
    co_return Result<>::done();
}

QCoro::Task<void> AuthService::signOut()
{
    if (m_client) {
        try {
            co_await m_client->auth().signOut();
        } catch (...) {
            // The client has dropped the local session before it spoke to the server.
            qCDebug(lcAuth).noquote() << QStringLiteral("[AuthService] sign-out: ") + currentErrorText();
        }
    }
    // Sent whether or not the server call succeeded, so screens read the user again.
    Q_EMIT changed();
}
