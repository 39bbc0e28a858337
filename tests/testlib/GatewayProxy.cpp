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
    m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

GatewayProxy::~GatewayProxy()
{
    cutOpenConnections();
}

QUrl GatewayProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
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

void GatewayProxy::releaseAnswersNewestFirst()
{
    // Each request's answer stays whole and in order; only the requests swap places.
    QList<QPointer<QTcpSocket>> clients;
    for (const HeldAnswer &answer : std::as_const(m_held)) {
        if (!clients.contains(answer.client))
            clients.prepend(answer.client);
    }
    QList<HeldAnswer> reordered;
    for (const QPointer<QTcpSocket> &client : std::as_const(clients)) {
        for (const HeldAnswer &answer : std::as_const(m_held)) {
            if (answer.client == client)
                reordered.append(answer);
        }
    }
    m_held = reordered;
    releaseAnswers();
}

int GatewayProxy::heldAnswerCount() const
{
    QList<QTcpSocket *> clients;
    for (const HeldAnswer &answer : m_held) {
        if (!answer.close && !clients.contains(answer.client.data()))
            clients.append(answer.client.data());
    }
    return static_cast<int>(clients.size());
}

void GatewayProxy::loseNextAnswer(Loss loss)
{
    m_loseNext = loss;
}

void GatewayProxy::setReachable(bool reachable)
{
    if (!reachable) {
        m_server.close();
        cutOpenConnections();
    } else if (!m_server.isListening() && !m_server.listen(QHostAddress::LocalHost, m_port)) {
        throw std::runtime_error("GatewayProxy: cannot listen again");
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
    // Set when the request whose answer is to be lost comes over this connection.
    auto loss = std::make_shared<std::optional<Loss>>();
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, loss] {
        if (m_loseNext && !*loss)
            *loss = std::exchange(m_loseNext, std::nullopt);
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::connected, client,
                     [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream, loss] {
        if (*loss) {
            upstream->readAll();
            if (**loss == Loss::Cut)
                client->abort();
            return;
        }
        if (m_holding || holdsFor(client))
            m_held.append({client, upstream->readAll()});
        else
            client->write(upstream->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [this, client, loss] {
        if (*loss)
            return; // a swallowed answer's connection stays silent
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
