#pragma once

#include "supabase/Auth.h"
#include "supabase/Json.h"
#include "supabase/QueryBuilder.h"
#include "supabase/SessionStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace supabase {

struct ClientOptions
{
    std::chrono::milliseconds requestTimeout{30000};
    // Null: a memory store (the session lasts for this run).
    std::shared_ptr<SessionStore> sessionStore;
    // Name of the lock file shared between processes around a refresh; empty derives one
    // from the project URL in the temporary folder.
    QString refreshLockPath;
    // Refresh in the background ahead of expiry (and retry after an unreachable server). Off,
    // the session is still refreshed when a request finds it expiring or gets a 401.
    bool autoRefreshToken = true;
    // The time the session's expiry is judged by; null: the system clock. A seam for tests.
    std::function<QDateTime()> clock;
};

struct FunctionResponse
{
    int status = 0;
    Json data; // decoded JSON body, or the body as a JSON string when it is not JSON
    QByteArray body; // raw body
};

// The root client: auth/v1, rest/v1 and functions/v1 derived from one base URL, one request
// function that adds apikey and the bearer token, and retries once after a 401.
class Client : public QObject
{
    Q_OBJECT
public:
    Client(QUrl baseUrl, QString anonKey, ClientOptions options = {}, QObject *parent = nullptr);
    ~Client() override;

    Auth &auth();
    QueryBuilder from(const QString &table);
    // Remote procedure with named parameters; the decoded JSON result (null for void).
    QCoro::Task<Json> rpc(QString function, Json params = Json::object());
    // Edge function by POST with a JSON body. A status outside 200..299 throws Error with the
    // status, the message and code of a JSON body, and the whole body as its details.
    QCoro::Task<FunctionResponse> invoke(QString function, Json body);

    const QUrl &baseUrl() const;
    const QString &anonKey() const;

    // Sends a prepared REST request as the current user; throws Error on failure.
    // Returns the status and body.
    struct RawResponse
    {
        int status = 0;
        QByteArray body;
        QByteArray contentRange; // "first-last/total" of a read
    };
    QCoro::Task<RawResponse> send(PreparedRequest request);

    // Ends every request in flight with Error code "cancelled", resuming its callers before this
    // returns, and fails later requests the same way without sending them. The destructor does
    // it too; an owner whose other objects await this client calls it before destroying them.
    void close();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace supabase
