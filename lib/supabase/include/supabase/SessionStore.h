#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace supabase {

// Where the refresh token of the session survives a restart. Only the refresh token is kept:
// the access token is re-derived by a refresh at start-up.
class SessionStore
{
public:
    virtual ~SessionStore() = default;
    virtual QCoro::Task<std::optional<QString>> load() = 0;
    virtual QCoro::Task<void> save(QString refreshToken) = 0;
    virtual QCoro::Task<void> clear() = 0;
};

// Keeps the token for this run only.
class MemorySessionStore : public SessionStore
{
public:
    QCoro::Task<std::optional<QString>> load() override;
    QCoro::Task<void> save(QString refreshToken) override;
    QCoro::Task<void> clear() override;

private:
    std::optional<QString> m_token;
};

// The OS credential store through QtKeychain (Secret Service, Credential Manager, Keychain).
// When no store answers it falls back to memory for the rest of the run and says so once on
// the debug console. Tokens never go to a plain file.
std::unique_ptr<SessionStore> makeKeychainSessionStore(const QString &service, const QString &key);

} // namespace supabase
