/*
 * Sends table requests, remote procedures and edge functions through one authorized sending path
 * and turns failures into exceptions. send(), rpc() and invoke() each work out a URL and hand over
 * to Private::sendAuthorized(), which gets the bearer token from the session part, performs the
 * request and may repeat it after a 401. Transport failures are thrown there, so the three callers
 * judge just the HTTP status and then decode the body in their own way. The session part is built
 * on the same HTTP object, and close() shuts down both, network first.
 */
#include "supabase/Client.h"

#include "supabase/Error.h"

#include "Http.h"
#include "RefreshLock.h"
#include "SessionAuth.h"

namespace supabase {

namespace {

detail::HeaderList jsonHeaders()
{
    return {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
}

} // namespace

class Client::Private
{
public:
    // baseUrl is copied into http rather than moved, because the default lock path is still
    // derived from it afterwards.
    Private(QUrl baseUrl, QString anonKey, ClientOptions options)
        : http(baseUrl, std::move(anonKey), options.requestTimeout)
        , auth(http,
               detail::SessionAuth::Options{
                   std::move(options.sessionStore),
                   options.refreshLockPath.isEmpty() ? detail::RefreshLock::defaultPath(baseUrl)
                                                     : options.refreshLockPath,
                   options.autoRefreshToken,
                   std::move(options.clock),
               })
    {
    }

    // Sends as the current user; after a 401 for a user token, refreshes once and sends again.
    // Throws for a transport failure; an HTTP error status is returned for the caller to read.
    QCoro::Task<detail::HttpResponse> sendAuthorized(QByteArray method, QUrl url, detail::HeaderList headers,
                                                     QByteArray body)
    {
        QString bearer = co_await auth.bearerToken();
        // The arguments are copied, not moved, since the same request may have to go out a second
        // time.
        detail::HttpResponse response = co_await http.perform(method, url, headers, body, bearer);
        // The anon key belongs to no session that could be refreshed, so its 401 goes straight
        // back to the caller. The first 401 is also returned when the refresh gives false, and a
        // 401 on the second attempt is not retried again.
        if (response.status == 401 && bearer != http.anonKey()) {
            if (co_await auth.refreshAfterUnauthorized(bearer)) {
                bearer = co_await auth.bearerToken();
                response = co_await http.perform(method, url, headers, body, bearer);
            }
        }
        if (!response.reachedServer())
            throw detail::Http::transportError(response);
        co_return response;
    }

    // Declared before auth, whose constructor takes it: http is built first and destroyed last.
    detail::Http http;
    detail::SessionAuth auth;
};

Client::Client(QUrl baseUrl, QString anonKey, ClientOptions options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(std::move(baseUrl), std::move(anonKey), std::move(options)))
{
}

Client::~Client()
{
    close(); // while the session part still exists for callers that resume
}

void Client::close()
{
    // Aborting the transfers resumes their callers inside this call. sendAuthorized() then sees
    // status 0, passes over the 401 branch and throws "cancelled".
    d->http.close();
    d->auth.close();
}

Auth &Client::auth()
{
    return d->auth;
}

QueryBuilder Client::from(const QString &table)
{
    return QueryBuilder(this, table);
}

const QUrl &Client::baseUrl() const
{
    return d->http.baseUrl();
}

const QString &Client::anonKey() const
{
    return d->http.anonKey();
}

QCoro::Task<Client::RawResponse> Client::send(PreparedRequest request)
{
    const QUrl url = request.url(d->http.baseUrl());
    const detail::HttpResponse response
        = co_await d->sendAuthorized(request.method, url, request.headers, request.body);
    if (!response.succeeded())
        throw Error::fromResponse(response.status, response.body, response.errorCodeHeader);
    co_return RawResponse{response.status, response.body, response.contentRange};
}

QCoro::Task<Json> Client::rpc(QString function, Json params)
{
    const QUrl url = d->http.url(QStringLiteral("/rest/v1/rpc/") + function);
    const detail::HttpResponse response
        = co_await d->sendAuthorized("POST", url, jsonHeaders(), QByteArray::fromStdString(params.dump()));
    if (!response.succeeded())
        throw Error::fromResponse(response.status, response.body, response.errorCodeHeader);
    // Tested before parsing, because an empty body is not valid JSON.
    if (response.body.trimmed().isEmpty())
        co_return Json(); // a void function: 204
    co_return parseAnswer(response.body);
}

QCoro::Task<FunctionResponse> Client::invoke(QString function, Json body)
{
    const QUrl url = d->http.url(QStringLiteral("/functions/v1/") + function);
    const detail::HttpResponse response
        = co_await d->sendAuthorized("POST", url, jsonHeaders(), QByteArray::fromStdString(body.dump()));
    if (!response.succeeded()) {
        const Error parsed = Error::fromResponse(response.status, response.body, response.errorCodeHeader);
        // The error is rebuilt so that its details hold the whole body, uncut, instead of the
        // "details" member or shortened text that fromResponse() picks.
        throw Error(response.status, parsed.code(), parsed.message(), QString::fromUtf8(response.body),
                    parsed.hint());
    }
    FunctionResponse result;
    result.status = response.status;
    result.body = response.body;
    if (response.body.isEmpty()) {
        result.data = nullptr;
    } else if (nestsDeeperThan(
                   std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())),
                   maxResponseDepth)) {
        // The depth check also hits text that is not JSON: 257 brackets opened inside one another
        // end here. The status stays the server's, so this Error can carry a 200.
        throw Error(
            response.status, QStringLiteral("bad_json"),
            QStringLiteral("The function's answer nests JSON deeper than %1 levels").arg(maxResponseDepth),
            QString::fromUtf8(response.body.left(2000)));
    } else {
        try {
            result.data = Json::parse(response.body.constBegin(), response.body.constEnd());
        } catch (const Json::exception &) {
            // fromUtf8() replaces invalid bytes first, as dumping a Json string that is not valid
            // UTF-8 would throw.
            result.data = toStd(QString::fromUtf8(response.body)); // not JSON: the text itself
        }
    }
    co_return result;
}

} // namespace supabase
