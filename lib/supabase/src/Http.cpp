/*
 * Performs the HTTP transfers of a client on one network manager and reports each outcome as a
 * value instead of an exception. perform() sends, suspends until the reply finishes and copies
 * what is needed out of it; transportError() later turns a status of 0 into an Error. The closed
 * flag links perform() and close(): once it is set, nothing new is sent and aborted transfers are
 * marked as cancelled.
 */
#include "Http.h"

#include "supabase/Diagnostics.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkRequest>

#include <atomic>
#include <memory>

namespace supabase::detail {

namespace {

QByteArray clientInfo()
{
    return QByteArrayLiteral("kestrin-supabase/" KESTRIN_VERSION "; runtime=qt/") + QByteArray(qVersion());
}

// Shared by all clients of the process, hence atomic; relaxed order is enough, as no other data
// depends on the count.
std::atomic<quint64> requestCount{0};

// The awaiting coroutine may resume from within the reply's own finished signal, where deleting
// the reply directly would be unsafe.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

Http::Http(QUrl baseUrl, QString anonKey, std::chrono::milliseconds timeout)
    : m_baseUrl(std::move(baseUrl))
    , m_anonKey(std::move(anonKey))
    , m_timeout(timeout)
{
}

QUrl Http::url(const QString &path, const QByteArray &encodedQuery) const
{
    QByteArray address = m_baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (address.endsWith('/'))
        address.chop(1);
    // Expects a path that is not yet encoded: a space becomes %20 and '?' becomes %3F, but an
    // existing %20 would turn into %2520.
    address += QUrl::toPercentEncoding(path, "/");
    if (!encodedQuery.isEmpty())
        address += '?' + encodedQuery;
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

QCoro::Task<HttpResponse> Http::perform(QByteArray method, QUrl url, HeaderList headers, QByteArray body,
                                        QString bearer, std::chrono::milliseconds timeout)
{
    HttpResponse response;
    if (m_closed) {
        response.cancelled = true;
        co_return response;
    }
    QNetworkRequest request(url);
    // Qt's transfer timeout limits the time without any bytes moving, not the length of the whole
    // transfer.
    request.setTransferTimeout(static_cast<int>((timeout > timeout.zero() ? timeout : m_timeout).count()));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setRawHeader("X-Client-Info", clientInfo());
    // Set last, so a caller's header replaces a standard one of the same name.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    requestCount.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        method == "GET" ? m_manager.get(request) : m_manager.sendCustomRequest(request, method, body));
    co_await reply.get();

    // Without an HTTP answer the attribute is missing and converts to 0. With one, the status
    // decides, even though Qt also reports an error for a 404.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (response.reachedServer()) {
        response.body = reply->readAll();
        response.errorCodeHeader = reply->rawHeader("x-sb-error-code");
    } else {
        response.networkError = reply->error();
        response.networkErrorText = reply->errorString();
        response.cancelled = m_closed;
    }
    co_return response;
}

void Http::close()
{
    m_closed = true;
    // abort() emits finished at once, so each caller resumes inside this loop; none of them can
    // start another transfer, as perform() no longer sends. The replies are the manager's
    // children; a resumed caller only schedules its reply's deletion, so the list stays valid.
    const QList<QNetworkReply *> replies
        = m_manager.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        // Finished replies can still be children here while they wait for their deferred deletion.
        if (reply->isRunning())
            reply->abort();
    }
}

Error Http::transportError(const HttpResponse &response)
{
    // Checked first, because abort() reports OperationCanceledError too and would otherwise read
    // as a timeout.
    if (response.cancelled)
        return Error(0, QStringLiteral("cancelled"),
                     QStringLiteral("The request was cancelled: the client closed"));
    switch (response.networkError) {
    case QNetworkReply::OperationCanceledError: // the transfer timeout aborts this way
    case QNetworkReply::TimeoutError:
        return Error(0, QStringLiteral("timeout"), QStringLiteral("The server did not answer in time"));
    default:
        return Error(0, QStringLiteral("network_error"),
                     QStringLiteral("Could not reach the server: %1").arg(response.networkErrorText));
    }
}

} // namespace supabase::detail

quint64 supabase::requestsSent()
{
    return detail::requestCount.load(std::memory_order_relaxed);
}
