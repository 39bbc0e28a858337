/*
 * Sends writes again when a failure leaves their outcome unknown, adding no pause between
 * attempts, and raises the last error once the attempts run out. Each loop notes the outcome in
 * locals during the try and acts on it afterwards; a failure worth repeating leaves them all
 * unset, which sends the loop round again. A repeat must be identical to the first request, key
 * included, so rpc() relies on its caller having put any key into the parameters.
 */
#include "core/services/RequestKeys.h"

#include <supabase/Client.h>
#include <supabase/Error.h>
#include <supabase/QueryBuilder.h>

#include <QUuid>

#include <optional>

namespace requestkeys {

namespace {

// Worth sending again: the answer may have been lost, and the client was not closed meanwhile.
bool resend(const std::exception &error, int attempt)
{
    // Tested before answerMayBeLost(), which looks only at the error's type and status and cannot
    // tell a cancelled request from a lost one.
    const auto *backend = dynamic_cast<const supabase::Error *>(&error);
    if (backend && backend->code() == QLatin1String("cancelled"))
        return false;
    // Attempts count from 0. With 2 retries, failures of attempts 0 and 1 are repeated and that of
    // attempt 2 is final, which makes three sends at most.
    return attempt < retries && answerMayBeLost(error);
}

supabase::PreparedRequest insertRequest(supabase::Client *client, const QString &table, Json row,
                                        const QString &key)
{
    // Prepared but not yet sent, so that the header can still be edited. `key` names the conflict
    // column here; it is not the key's value.
    supabase::PreparedRequest request = client->from(table).upsert(std::move(row), key).prepare();
    // An upsert that leaves the existing row alone: ON CONFLICT DO NOTHING.
    for (auto &header : request.headers) {
        // Only this directive is swapped, so other preferences in the same header survive.
        if (header.first == "Prefer")
            header.second.replace("resolution=merge-duplicates", "resolution=ignore-duplicates");
    }
    return request;
}

supabase::PreparedRequest functionRequest(const QString &function, const Json &body, const QString &key)
{
    supabase::PreparedRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/functions/v1/") + function;
    // The key goes into a header as Latin-1, which loses nothing for the UUID text newKey()
    // produces.
    request.headers = {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
                       {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                       {QByteArrayLiteral("X-Request-Key"), key.toLatin1()}};
    request.body = QByteArray::fromStdString(body.dump());
    return request;
}

// The function's refusal as Client::invoke raises it: the details hold the body's own error, so
// that callers read the function's message from them.
supabase::Error functionRefusal(const supabase::Error &error)
{
    // Returned untouched: errors that already carry details, errors with no HTTP status, and those
    // whose message is just "HTTP 500" or the like, which holds no text of the function's own.
    if (!error.details().isEmpty() || error.status() == 0
        || error.message() == QStringLiteral("HTTP %1").arg(error.status()))
        return error;
    const Json body{{"error", error.message().toStdString()}, {"code", error.code().toStdString()}};
    return {error.status(), error.code(), error.message(), QString::fromStdString(body.dump()), error.hint()};
}

supabase::FunctionResponse functionResponse(const supabase::Client::RawResponse &raw)
{
    supabase::FunctionResponse response;
    response.status = raw.status;
    response.body = raw.body;
    // An empty body becomes JSON null. Parsing runs with exceptions off, so an unreadable body
    // comes out as a discarded value and is then kept as a plain JSON string rather than failing a
    // call that succeeded.
    if (raw.body.isEmpty())
        response.data = nullptr;
    else
        response.data = Json::parse(raw.body.constBegin(), raw.body.constEnd(), nullptr, false);
    if (response.data.is_discarded())
        response.data = QString::fromUtf8(raw.body).toStdString();
    return response;
}

} // namespace

QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool answerMayBeLost(const std::exception &error)
{
    const auto *backend = dynamic_cast<const supabase::Error *>(&error);
    // An exception of another type tells nothing about what the backend did, so the write may have
    // happened.
    if (!backend)
        return true;
    const int status = backend->status();
    return status == 0 || status == 502 || status == 503 || status == 504;
}

QCoro::Task<Json> rpc(supabase::Client *client, QString function, Json params)
{
    for (int attempt = 0;; ++attempt) {
        std::optional<Json> answer;
        std::exception_ptr failure;
        try {
            // Passed without a move, so the parameters are still whole for the next attempt.
            answer = co_await client->rpc(function, params);
        } catch (const std::exception &error) {
            if (!resend(error, attempt))
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
        if (answer)
            co_return std::move(*answer);
    }
}

QCoro::Task<> sendRepeatable(supabase::Client *client, supabase::PreparedRequest request)
{
    for (int attempt = 0;; ++attempt) {
        bool sent = false;
        std::exception_ptr failure;
        try {
            // The copy is given away and `request` stays intact, so a repeat carries the same body
            // and headers.
            supabase::PreparedRequest again = request;
            co_await client->send(std::move(again));
            sent = true;
        } catch (const std::exception &error) {
            if (!resend(error, attempt))
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
        if (sent)
            co_return;
    }
}

QCoro::Task<> insertOnce(supabase::Client *client, QString table, Json row, QString key)
{
    // Not a coroutine itself: the request is built during the call, and only the finished request
    // passes into the coroutine.
    return sendRepeatable(client, insertRequest(client, table, std::move(row), key));
}

QCoro::Task<supabase::FunctionResponse> invoke(supabase::Client *client, QString function, Json body,
                                               QString key)
{
    const supabase::PreparedRequest request = functionRequest(function, body, key);
    for (int attempt = 0;; ++attempt) {
        std::optional<supabase::Client::RawResponse> answer;
        std::optional<supabase::Error> refused;
        std::exception_ptr failure;
        try {
            supabase::PreparedRequest again = request;
            answer = co_await client->send(std::move(again));
        } catch (const supabase::Error &error) {
            // This handler stands first because supabase::Error is also a std::exception. Its
            // final failure is thrown in the reworded form, while other exceptions are rethrown as
            // they were.
            if (!resend(error, attempt))
                refused = functionRefusal(error);
        } catch (const std::exception &error) {
            if (!resend(error, attempt))
                failure = std::current_exception();
        }
        if (refused)
            throw *refused;
        if (failure)
            std::rethrow_exception(failure);
        if (answer)
            co_return functionResponse(*answer);
    }
}

} // namespace requestkeys
