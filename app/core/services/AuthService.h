#pragma once

#include "core/support/Result.h"

#include <supabase/Auth.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}

// The app's view of who is signed in; the user always comes from the backend client.
class AuthService : public QObject
{
    Q_OBJECT
public:
    // `client` is null when the backend is not configured.
    explicit AuthService(supabase::Client *client, QObject *parent = nullptr);

    QCoro::Task<void> init();
    bool ready() const { return m_ready; }

    std::optional<supabase::User> user() const;
    bool isSignedIn() const { return user().has_value(); }
    std::optional<QString> userId() const;
    std::optional<QString> email() const;

    // A failure's text is the auth service's message as it worded it, or the error's text.
    QCoro::Task<Result<>> signInWithPassword(QString email, QString password);
    QCoro::Task<Result<>> signInWithOtp(QString email);
    QCoro::Task<Result<>> verifyOtp(QString email, QString code);
    QCoro::Task<void> signOut();

    supabase::Client *client() const { return m_client; }

Q_SIGNALS:
    void changed();

private:
    supabase::Client *m_client;
    bool m_ready = false;
    bool m_subscribed = false;
};
