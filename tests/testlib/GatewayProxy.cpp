/*
 * Listens on a loopback port and pairs each accepted socket with an upstream socket to the target.
 * Client bytes gather until a whole request is there; a rule is then chosen for it, and the
 * request is dropped, left unanswered, answered here or forwarded. The bytes that come back are
 * passed on, queued, swallowed or gathered and altered, according to the mode its connection was
 * last given. Everything runs from Qt signals, so nothing moves unless the thread that owns the
 * proxy runs its event loop.
 */
#include "GatewayProxy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The length of a whole HTTP message (headers and a Content-Length body) at the start of
// `bytes`; -1 while it is incomplete. `bodyLength` receives its body's length.
qsizetype messageLength(const QByteArray &bytes, qsizetype *bodyLength = nullptr)
{
    // With the blank line found at offset 60 and a Content-Length of 10, the whole message is 60 +
    // 4 + 10 = 74 bytes; at 70 bytes received the result is still -1.
    const qsizetype headerEnd = bytes.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return -1;
    // The flags make the match ignore case and let ^ match at each header line, not just at the
    // start. A message without this header counts as having no body.
    static const QRegularExpression contentLength(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
    const auto match = contentLength.match(QString::fromLatin1(bytes.left(headerEnd)));
    const qsizetype body = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    // Written as soon as the headers are complete, even if the body is not; before that the
    // caller's value stays as it was.
    if (bodyLength)
        *bodyLength = body;
    const qsizetype total = headerEnd + 4 + body;
    return bytes.size() < total ? -1 : total;
}

QByteArray statusPage(int status)
{
    // The page is built first because its byte count goes into the headers. `Connection: close`
    // fits takeRequests(), which disconnects after sending it.
    const QByteArray page
        = "<html><body><h1>" + QByteArray::number(status) + " Gateway trouble</h1></body></html>";
    return "HTTP/1.1 " + QByteArray::number(status) + " Gateway trouble\r\nContent-Type: text/html\r\n"
        + "Content-Length: " + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

} // namespace

// One client connection and its own connection to the stand-in.
struct GatewayProxy::Connection
{
    // Becomes null once the socket is deleted, while queued handlers may still hold this struct;
    // the handlers therefore test it before they touch `upstream`, which is deleted along with it.
    QPointer<QTcpSocket> client;
    QTcpSocket *upstream = nullptr; // a child of client
    QByteArray request; // bytes of requests not yet taken
    QByteArray unsent; // taken requests waiting for the upstream connection
    Action mode = Action::Pass; // what becomes of the answer to the request in flight
    QByteArray answer; // a faulted answer, gathered
    QByteArray drip; // a slow answer's bytes not yet passed on
    bool answerComplete = false;
};

GatewayProxy::GatewayProxy(QUrl target)
    : m_target(std::move(target))
{
    // No port is given, so the system picks a free one and several proxies can run side by side.
    if (!m_server.listen(QHostAddress::LocalHost))
        throw std::runtime_error("GatewayProxy: cannot listen");
    // Kept apart from the server, which forgets it on close: url() stays the same and
    // setReachable(true) can bind the same port again.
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

void GatewayProxy::inject(Fault fault, const QByteArray &method, const QString &pathPrefix, int nth)
{
    Rule rule;
    rule.method = method.toUpper();
    rule.pathPrefix = pathPrefix;
    // Zero and negative values count as 1, the next matching request.
    rule.nth = std::max(nth, 1);
    switch (fault) {
    case Fault::DropRequest:
        rule.action = Action::DropRequest;
        break;
    case Fault::DropAnswer:
        rule.action = Action::DropAnswer;
        break;
    case Fault::Stall:
        rule.action = Action::Stall;
        break;
    case Fault::BadGateway:
        rule.action = Action::Status;
        rule.status = 502;
        break;
    case Fault::Unavailable:
        rule.action = Action::Status;
        rule.status = 503;
        break;
    case Fault::GatewayTimeout:
        rule.action = Action::Status;
        rule.status = 504;
        break;
    case Fault::TruncatedBody:
        rule.action = Action::TruncatedBody;
        break;
    case Fault::NotJson:
        rule.action = Action::NotJson;
        break;
    case Fault::Slow:
        rule.action = Action::Slow;
        break;
    }
    // Appended, so when several faults are due at the same request, the one injected first wins.
    m_faults.append(rule);
}

int GatewayProxy::pendingFaults() const
{
    return static_cast<int>(m_faults.size());
}

void GatewayProxy::clearFaults()
{
    m_faults.clear();
}

void GatewayProxy::setFailure(int status)
{
    // Reset before the test, so a status of 0 leaves no standing rule and requests are matched
    // against the injected faults again.
    m_always.reset();
    if (status) {
        m_always = Rule{};
        m_always->action = Action::Status;
        m_always->status = status;
    }
    cutOpenConnections();
}

void GatewayProxy::setSilent()
{
    m_always = Rule{};
    m_always->action = Action::Silent;
    cutOpenConnections();
}

void GatewayProxy::loseNextAnswer(Loss loss)
{
    // The defaults of inject() apply: any method, any path starting with a slash, the very next
    // request.
    inject(loss == Loss::Cut ? Fault::DropAnswer : Fault::Stall);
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
    // While this is true, later bytes for the client must queue too, even after holding has
    // stopped; written directly, they would overtake the earlier part of the same answer.
    return std::any_of(m_held.cbegin(), m_held.cend(),
                       [client](const HeldAnswer &answer) { return answer.client == client; });
}

void GatewayProxy::releaseAnswers()
{
    m_holding = false;
    // The queue is emptied before anything is written, so holdsFor() is false from here on and
    // bytes that arrive later go straight through.
    const QList<HeldAnswer> held = std::exchange(m_held, {});
    for (const HeldAnswer &answer : held) {
        // The client has gone while its answer was held; there is nobody left to write to.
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
    // A client is put in front when its first entry is met. Held entries A1, B1, A2 give the
    // clients B, A and so the new order B1, A1, A2.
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
    // Counts connections, not entries: an answer held in three pieces counts once, and an entry
    // that only marks a close does not count.
    for (const HeldAnswer &answer : m_held) {
        if (!answer.close && !clients.contains(answer.client.data()))
            clients.append(answer.client.data());
    }
    return static_cast<int>(clients.size());
}

void GatewayProxy::setReachable(bool reachable)
{
    if (!reachable) {
        // Closing the server only ends listening; sockets already accepted would go on working, so
        // they are cut separately.
        m_server.close();
        cutOpenConnections();
    } else if (!m_server.isListening() && !m_server.listen(QHostAddress::LocalHost, m_port)) {
        throw std::runtime_error("GatewayProxy: cannot listen again");
    }
}

void GatewayProxy::cutOpenConnections()
{
    // abort() can emit `disconnected` at once, but the handler for it only schedules a deletion
    // and leaves this list alone, so the walk stays valid.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_open)) {
        if (socket)
            socket->abort();
    }
    m_open.clear();
}

std::pair<GatewayProxy::Action, int> GatewayProxy::actionFor(const QByteArray &method, const QString &path)
{
    // A standing rule comes before the injected faults, whose counts do not move while it is set.
    if (m_always)
        return {m_always->action, m_always->status};
    for (qsizetype index = 0; index < m_faults.size(); ++index) {
        Rule &rule = m_faults[index];
        if ((!rule.method.isEmpty() && rule.method != method) || !path.startsWith(rule.pathPrefix))
            continue;
        // Only matching requests count. A lone rule with `nth` 3 lets two matching requests pass
        // and fires at the third.
        if (++rule.seen < rule.nth)
            continue;
        // Taken out by value: the removal ends the element that `rule` refers to, so `rule` must
        // not be used after this.
        const Rule fired = m_faults.takeAt(index);
        ++m_fired;
        // Another fault aimed at the same request stays for its next match.
        for (Rule &other : m_faults) {
            if ((other.method.isEmpty() || other.method == method) && path.startsWith(other.pathPrefix))
                --other.seen;
        }
        return {fired.action, fired.status};
    }
    return {Action::Pass, 0};
}

void GatewayProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        client->setParent(&m_server);
        // The upstream socket is a child of this one and goes with it. Deletion is deferred
        // because the signal can come from inside a call on the socket itself.
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        m_open.append(client);

        auto connection = std::make_shared<Connection>();
        connection->client = client;
        auto *upstream = new QTcpSocket(client);
        connection->upstream = upstream;
        // `client` is the context object of these handlers, so they end when it is deleted. Their
        // captured pointers keep the shared Connection alive until then.
        QObject::connect(client, &QTcpSocket::readyRead, client,
                         [this, connection] { takeRequests(connection); });
        // Requests can arrive before the upstream connection stands; takeRequests() parks them in
        // `unsent`, and they leave here in one write.
        QObject::connect(upstream, &QTcpSocket::connected, client, [connection] {
            connection->upstream->write(std::exchange(connection->unsent, {}));
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [this, connection] { passAnswer(connection, connection->upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         [this, connection] { finishAnswer(connection, true); });
        // A close by the upstream is left to the `disconnected` handler, which still has to
        // deliver what was gathered. Other errors, such as a refused connection, are passed on to
        // the client as a reset.
        QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                         [connection](QAbstractSocket::SocketError error) {
                             if (error != QAbstractSocket::RemoteHostClosedError && connection->client)
                                 connection->client->abort();
                         });
        upstream->connectToHost(m_target.host(), static_cast<quint16>(m_target.port()));
    }
}

void GatewayProxy::takeRequests(const std::shared_ptr<Connection> &connection)
{
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    connection->request.append(client->readAll());
    // Whole requests only: a fault is chosen by the request line and acted on once the body is in.
    for (qsizetype length = messageLength(connection->request); length > 0;
         length = messageLength(connection->request)) {
        const QByteArray request = connection->request.left(length);
        connection->request.remove(0, length);
        const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray method = requestLine.value(0).toUpper();
        const QString path = QString::fromLatin1(requestLine.value(1));
        const auto [action, status] = actionFor(method, path);
        switch (action) {
        case Action::Silent:
            // The request has been removed from the buffer but not forwarded, and the socket stays
            // open, so the client waits until its own timeout.
            return;
        case Action::DropRequest:
            client->abort();
            return;
        case Action::Status:
            client->write(statusPage(status));
            // disconnectFromHost() sends pending bytes before it closes; abort() would throw the
            // page away.
            client->disconnectFromHost();
            return;
        default:
            break;
        }
        // There is one mode per connection, and the next request overwrites it, so a client has to
        // wait for an answer before it sends another request on the same connection.
        connection->mode = action;
        connection->answer.clear();
        connection->answerComplete = false;
        if (connection->upstream->state() == QAbstractSocket::ConnectedState)
            connection->upstream->write(request);
        else
            connection->unsent.append(request);
    }
}

void GatewayProxy::passAnswer(const std::shared_ptr<Connection> &connection, const QByteArray &bytes)
{
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    switch (connection->mode) {
    case Action::Pass:
        if (m_holding || holdsFor(client))
            m_held.append({client, bytes});
        else
            client->write(bytes);
        return;
    case Action::DropAnswer:
        // The first bytes of the answer show that the upstream has acted on the request, which
        // sets this apart from DropRequest.
        client->abort();
        return;
    case Action::Stall:
        return; // swallowed; the connection stays silent
    default:
        // TruncatedBody, NotJson and Slow need the whole answer before they can change it, so
        // nothing goes out until its length is reached or the upstream closes.
        connection->answer.append(bytes);
        if (messageLength(connection->answer) > 0)
            finishAnswer(connection, false);
        return;
    }
}

// A faulted answer is complete (or its upstream closed): what the fault makes of it goes out.
// Its connection is closed after it, so that the next request starts clean.
void GatewayProxy::finishAnswer(const std::shared_ptr<Connection> &connection, bool upstreamClosed)
{
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    switch (connection->mode) {
    case Action::Pass:
        if (!upstreamClosed)
            return;
        // The close takes its place behind the held bytes; done at once, it would end the
        // connection before they were released.
        if (m_holding || holdsFor(client))
            m_held.append({client, {}, true});
        else
            client->disconnectFromHost();
        return;
    case Action::DropAnswer:
    case Action::Stall:
        return;
    default:
        break;
    }
    // A faulted answer can get here twice, when it is complete and again when the upstream closes.
    // Only the first call may write.
    if (connection->answerComplete)
        return;
    connection->answerComplete = true;
    const QByteArray answer = connection->answer;
    qsizetype bodyLength = 0;
    const qsizetype total = messageLength(answer, &bodyLength);
    // A complete answer of 74 bytes with a body of 10 has 64 bytes of headers. If the upstream
    // closed too early, the blank line is searched instead; when it is missing, -1 + 4 gives 3,
    // and the next line takes all bytes as headers.
    const qsizetype headerLength = total > 0 ? total - bodyLength : answer.indexOf("\r\n\r\n") + 4;
    const QByteArray head = headerLength > 3 ? answer.left(headerLength) : answer;
    const QByteArray body = answer.mid(head.size());
    if (connection->mode == Action::TruncatedBody) {
        // Without a body to cut, the headers are cut instead.
        client->write(body.isEmpty() ? head.left(head.size() / 2) : head + body.left(body.size() / 2));
        client->disconnectFromHost();
    } else if (connection->mode == Action::NotJson) {
        static const QRegularExpression lengthHeader(QStringLiteral("(?im)^content-length:[^\\r\\n]*"));
        const QByteArray page = "<html><body>Upstream answered something else</body></html>";
        QString headers = QString::fromLatin1(head);
        // The length is made to fit the new page, so the message is well-formed HTTP and only its
        // content is unexpected.
        headers.replace(lengthHeader, QStringLiteral("Content-Length: %1").arg(page.size()));
        if (!lengthHeader.match(headers).hasMatch())
            headers.insert(headers.size() - 2, QStringLiteral("Content-Length: %1\r\n").arg(page.size()));
        client->write(headers.toLatin1() + page);
        client->disconnectFromHost();
    } else if (connection->mode == Action::Slow) {
        connection->drip = answer;
        drip(connection);
    }
}

void GatewayProxy::drip(const std::shared_ptr<Connection> &connection)
{
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    if (connection->drip.isEmpty()) {
        client->disconnectFromHost();
        return;
    }
    client->write(connection->drip.left(1));
    connection->drip.remove(0, 1);
    // Each byte arms the timer for the next, so 300 bytes at 2 ms take at least about 600 ms. With
    // `client` as context, the chain ends when the socket is deleted.
    QTimer::singleShot(m_slowPace, client, [this, connection] { drip(connection); });
}
