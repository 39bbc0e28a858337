#pragma once

#include "supabase/Error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

namespace supabase::detail {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse
{
    int status = 0; // 0: no HTTP response arrived
    QByteArray body;
    QByteArray errorCodeHeader; // x-sb-error-code of the auth service
    QByteArray contentRange; // "0-9/42" of a counted read
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString networkErrorText;
    bool cancelled = false; // ended by close(), not by the network

    bool reachedServer() const { return status > 0; }
    bool succeeded() const { return status >= 200 && status < 300; }
};

// The one request function of a client: every request carries apikey, Authorization and
// X-Client-Info, and a transfer timeout. TLS verification is Qt's default and stays on.
class Http
{
public:
    Http(QUrl baseUrl, QString anonKey, std::chrono::milliseconds timeout);

    const QUrl &baseUrl() const { return m_baseUrl; }
    const QString &anonKey() const { return m_anonKey; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // `path` starts with a slash; `encodedQuery` is already percent-encoded.
    QUrl url(const QString &path, const QByteArray &encodedQuery = {}) const;

    // Sends and waits for the answer. Never throws: a transport failure is status 0. A zero
    // `timeout` is the client's own.
    QCoro::Task<HttpResponse> perform(QByteArray method, QUrl url, HeaderList headers, QByteArray body,
                                      QString bearer,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    // Ends every request in flight, synchronously resuming whoever awaits it with a cancelled
    // response, and answers later requests the same way without sending them. Without this a
    // reply deleted with the manager never finishes and its awaiting coroutines are never
    // resumed: they wait for ever and their frames leak.
    void close();
    bool isClosed() const { return m_closed; }

    // The Error of a response that did not reach the server.
    static Error transportError(const HttpResponse &response);

private:
    QUrl m_baseUrl;
    QString m_anonKey;
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_manager;
    bool m_closed = false;
};

} // namespace supabase::detail
