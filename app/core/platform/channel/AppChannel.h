#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One named message channel to a native plugin of the Windows program, as the engine library
// carries it. Messages are UTF-8 text, one item a line: the method and its arguments; the
// plugin answers "ok" and values, or "error" and a message.
class AppChannel
{
public:
    // Delivers one message on a channel and returns the answer; nothing when no plugin answers.
    using Transport
        = std::function<std::optional<QByteArray>(const QByteArray &channel, const QByteArray &message)>;

    AppChannel(Transport transport, QByteArray name);

    // The answer's values. Throws StateError with the plugin's message, or when nobody answers.
    QStringList call(const QString &method, const QStringList &arguments = {}) const;

    static QByteArray encode(const QString &method, const QStringList &arguments);

private:
    Transport m_transport;
    QByteArray m_name;
};
