#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

// A gateway in front of the local stand-in that fails as a hosted gateway and the network
// between do. Faults are aimed at the n-th request that matches a method and a path prefix and
// fire once: the connection dropped before the request is forwarded; the request forwarded and
// carried out, its answer then cut off or never sent; a 502/503/504 with an HTML page; an answer
// whose body is cut short or is not JSON; an answer that comes one byte at a time. A failure
// status or silence can also be set for every request until further notice. While it holds
// answers, requests reach the stand-in but their answers wait until released, in the order they
// came (a slow network that lets a later action overtake an earlier answer). It can stop
// listening altogether (an unreachable backend). Otherwise the bytes pass through unchanged.
class GatewayProxy
{
public:
    explicit GatewayProxy(QUrl target);
    ~GatewayProxy();

    QUrl url() const;

    enum class Fault {
        DropRequest, // the connection is reset before the request is forwarded: nothing happened
        DropAnswer, // forwarded and carried out; the connection is reset as the answer arrives
        Stall, // forwarded and carried out; the connection stays open and silent (client timeout)
        BadGateway, // 502 with an HTML page; not forwarded
        Unavailable, // 503 with an HTML page; not forwarded
        GatewayTimeout, // 504 with an HTML page; not forwarded
        TruncatedBody, // forwarded; the answer's status and headers, half its body, then a close
        NotJson, // forwarded; the answer with its body replaced by an HTML fragment
        Slow, // forwarded; the answer passed on a byte at a time (see setSlowPace)
    };
    // Aims `fault` at the `nth` request from now (1: the next one) whose method is `method`
    // (empty: any) and whose path (with its query) starts with `pathPrefix`.
    void inject(Fault fault, const QByteArray &method = {}, const QString &pathPrefix = QStringLiteral("/"),
                int nth = 1);
    // Injected faults that have fired, and those still waiting for their request.
    int firedFaults() const { return m_fired; }
    int pendingFaults() const;
    void clearFaults();
    // The time between two bytes of a Slow answer; 2 ms unless set.
    void setSlowPace(std::chrono::milliseconds pace) { m_slowPace = pace; }

    // Every request gets `status` with an HTML page until it is set to 0, which forwards again.
    // Connections already open are cut, so the next request sees the change.
    void setFailure(int status);
    // Every request is taken and never answered (until setFailure(0)).
    void setSilent();

    enum class Loss {
        Swallow, // Fault::Stall
        Cut, // Fault::DropAnswer
    };
    // The next request reaches the stand-in, which answers (and commits); that answer is lost.
    void loseNextAnswer(Loss loss);

    void holdAnswers();
    // Passes every held answer on, in order, and stops holding.
    void releaseAnswers();
    // As releaseAnswers(), the answer to the latest request first: an earlier answer lands last.
    void releaseAnswersNewestFirst();
    // How many requests have an answer held back (the stand-in has then run them).
    int heldAnswerCount() const;
    // Stops holding new answers; what is held stays held until releaseAnswers(), with all that
    // follows it on the same connection (so that an older answer can land after a newer one).
    void passNewAnswers();

    // False closes the port (connections are refused) and cuts the open ones; true listens on
    // the same port again.
    void setReachable(bool reachable);

private:
    // What becomes of one request: a fault, a gateway's status page, silence, or passing through.
    enum class Action { Pass, DropRequest, DropAnswer, Stall, Status, TruncatedBody, NotJson, Slow, Silent };
    struct Rule
    {
        Action action = Action::Pass;
        int status = 0;
        QByteArray method;
        QString pathPrefix;
        int nth = 1;
        int seen = 0;
    };
    struct Connection;

    void accept();
    void takeRequests(const std::shared_ptr<Connection> &connection);
    std::pair<Action, int> actionFor(const QByteArray &method, const QString &path);
    void passAnswer(const std::shared_ptr<Connection> &connection, const QByteArray &bytes);
    void finishAnswer(const std::shared_ptr<Connection> &connection, bool upstreamClosed);
    void drip(const std::shared_ptr<Connection> &connection);
    void cutOpenConnections();
    bool holdsFor(const QTcpSocket *client) const;

    QUrl m_target;
    QTcpServer m_server;
    std::optional<Rule> m_always; // setFailure / setSilent
    QList<Rule> m_faults;
    int m_fired = 0;
    std::chrono::milliseconds m_slowPace{2};
    bool m_holding = false;
    QList<QPointer<QTcpSocket>> m_open;
    // Answers held back, oldest first; an entry with `close` stands for the upstream's close.
    struct HeldAnswer
    {
        QPointer<QTcpSocket> client;
        QByteArray bytes;
        bool close = false;
    };
    QList<HeldAnswer> m_held;
    quint16 m_port = 0;
};
