#pragma once

#include <supabase/SessionStore.h>

#include <QStringList>

// A session store in memory that remembers every token it was given, so that tests can count
// refreshes (each one stores its new token) and look for tokens in output.
class RecordingSessionStore : public supabase::SessionStore
{
public:
    // A copy: QCoro's co_return moves from a named member.
    QCoro::Task<std::optional<QString>> load() override { co_return std::optional<QString>(m_token); }
    QCoro::Task<void> save(QString refreshToken) override
    {
        m_saved.append(refreshToken);
        m_token = std::move(refreshToken);
        co_return;
    }
    QCoro::Task<void> clear() override
    {
        m_token.reset();
        co_return;
    }

    std::optional<QString> token() const { return m_token; }
    const QStringList &saved() const { return m_saved; }

private:
    std::optional<QString> m_token;
    QStringList m_saved;
};
