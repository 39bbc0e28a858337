#pragma once

#include "core/support/ActionResult.h"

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

    // Absent on success, otherwise the text to show.
    QCoro::Task<ActionResult> signInWithPassword(QString email, QString password);
    QCoro::Task<ActionResult> signInWithOtp(QString email);
    QCoro::Task<ActionResult> verifyOtp(QString email, QString code);
    QCoro::Task<void> signOut();

    supabase::Client *client() const { return m_client; }

Q_SIGNALS:
    void changed();

private:
    supabase::Client *m_client;
    bool m_ready = false;
    bool m_subscribed = false;
};
