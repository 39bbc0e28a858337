#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <optional>

// A gateway in front of the local stand-in that can fail as a hosted gateway does: while a
// failure status is set, every request gets that status with an HTML page instead of reaching
// the stand-in; while it is silent, requests are taken and never answered; while it holds
// answers, requests reach the stand-in but their answers wait until released, in the order
// they came (a slow network that lets a later action overtake an earlier answer). It can lose
// the answer to one request after the stand-in has acted on it, and stop listening altogether
// (an unreachable backend). Otherwise the bytes pass through unchanged.
class GatewayProxy
{
public:
    explicit GatewayProxy(QUrl target);
    ~GatewayProxy();

    QUrl url() const;
    // 0 forwards again. Connections already open are cut, so the next request sees the change.
    void setFailure(int status);
    void setSilent();
    void holdAnswers();
    // Passes every held answer on, in order, and stops holding.
    void releaseAnswers();
    // As releaseAnswers(), the answer to the latest request first: an earlier answer lands last.
    void releaseAnswersNewestFirst();
    // How many requests have an answer held back.
    int heldAnswerCount() const;

    enum class Loss {
        Swallow, // the connection stays open and silent: the client waits for its timeout
        Cut, // the connection is reset as the answer arrives
    };
    // The next request reaches the stand-in, which answers (and commits); that answer is lost.
    void loseNextAnswer(Loss loss);

    // False closes the port (connections are refused) and cuts the open ones; true listens on
    // the same port again.
    void setReachable(bool reachable);
    // Stops holding new answers; what is held stays held until releaseAnswers(), with all that
    // follows it on the same connection (so that an older answer can land after a newer one).
    void passNewAnswers();
    // Whether any part of an answer is held: the stand-in has then run the request it answers.
    bool holdsAnswers() const { return !m_held.isEmpty(); }

private:
    void accept();
    void fail(QTcpSocket *client);
    void forward(QTcpSocket *client);
    void cutOpenConnections();
    bool holdsFor(const QTcpSocket *client) const;

    QUrl m_target;
    QTcpServer m_server;
    int m_failure = 0;
    bool m_silent = false;
    bool m_holding = false;
    QList<QPointer<QTcpSocket>> m_open;
    // Answers held back, oldest first; an empty entry stands for the upstream's close.
    struct HeldAnswer
    {
        QPointer<QTcpSocket> client;
        QByteArray bytes;
        bool close = false;
    };
    QList<HeldAnswer> m_held;
    std::optional<Loss> m_loseNext;
    quint16 m_port = 0;
};
