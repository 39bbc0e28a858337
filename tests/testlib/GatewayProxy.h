#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A gateway in front of the local stand-in that can fail as a hosted gateway does: while a
// failure status is set, every request gets that status with an HTML page instead of reaching
// the stand-in; while it is silent, requests are taken and never answered. Otherwise the bytes
// pass through unchanged.
class GatewayProxy
{
public:
    explicit GatewayProxy(QUrl target);
    ~GatewayProxy();

    QUrl url() const;
    // 0 forwards again. Connections already open are cut, so the next request sees the change.
    void setFailure(int status);
    void setSilent();

private:
    void accept();
    void fail(QTcpSocket *client);
    void forward(QTcpSocket *client);
    void cutOpenConnections();

    QUrl m_target;
    QTcpServer m_server;
    int m_failure = 0;
    bool m_silent = false;
    QList<QPointer<QTcpSocket>> m_open;
};
