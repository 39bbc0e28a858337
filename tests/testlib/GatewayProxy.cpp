#include "GatewayProxy.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

GatewayProxy::GatewayProxy(QUrl target)
    : m_target(std::move(target))
{
    if (!m_server.listen(QHostAddress::LocalHost))
        throw std::runtime_error("GatewayProxy: cannot listen");
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

GatewayProxy::~GatewayProxy()
{
    cutOpenConnections();
}

QUrl GatewayProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void GatewayProxy::setFailure(int status)
{
    m_failure = status;
    m_silent = false;
    cutOpenConnections();
}

void GatewayProxy::setSilent()
{
    m_silent = true;
    cutOpenConnections();
}

void GatewayProxy::holdAnswers()
{
    m_holding = true;
}

void GatewayProxy::passNewAnswers()
{
    m_holding = false;
}

bool GatewayProxy::holdsFor(const QTcpSocket *client) const
{
    return std::any_of(m_held.cbegin(), m_held.cend(),
                       [client](const HeldAnswer &answer) { return answer.client == client; });
}

void GatewayProxy::releaseAnswers()
{
    m_holding = false;
    const QList<HeldAnswer> held = std::exchange(m_held, {});
    for (const HeldAnswer &answer : held) {
        if (!answer.client)
            continue;
        if (answer.close)
            answer.client->disconnectFromHost();
        else
            answer.client->write(answer.bytes);
    }
}

void GatewayProxy::cutOpenConnections()
{
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_open)) {
        if (socket)
            socket->abort();
    }
    m_open.clear();
}

void GatewayProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        client->setParent(&m_server);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        m_open.append(client);
        if (m_silent)
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        else if (m_failure)
            fail(client);
        else
            forward(client);
    }
}

void GatewayProxy::fail(QTcpSocket *client)
{
    // Answers once the whole request (headers and body) has arrived, as a gateway would.
    auto buffer = std::make_shared<QByteArray>();
    const int status = m_failure;
    QObject::connect(client, &QTcpSocket::readyRead, client, [client, buffer, status] {
        buffer->append(client->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        static const QRegularExpression contentLength(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
        const auto match = contentLength.match(QString::fromLatin1(buffer->left(headerEnd)));
        const qsizetype bodyLength = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        if (buffer->size() < headerEnd + 4 + bodyLength)
            return;
        const QByteArray page
            = "<html><body><h1>" + QByteArray::number(status) + " Gateway trouble</h1></body></html>";
        client->write("HTTP/1.1 " + QByteArray::number(status)
                      + " Gateway trouble\r\nContent-Type: text/html\r\n" + "Content-Length: "
                      + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        client->disconnectFromHost();
    });
}

void GatewayProxy::forward(QTcpSocket *client)
{
    auto *upstream = new QTcpSocket(client);
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::connected, client,
                     [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
        if (m_holding || holdsFor(client))
            m_held.append({client, upstream->readAll()});
        else
            client->write(upstream->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [this, client] {
        if (m_holding || holdsFor(client))
            m_held.append({client, {}, true});
        else
            client->disconnectFromHost();
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                     [client](QAbstractSocket::SocketError error) {
                         if (error != QAbstractSocket::RemoteHostClosedError)
                             client->abort();
                     });
    upstream->connectToHost(m_target.host(), static_cast<quint16>(m_target.port()));
}
