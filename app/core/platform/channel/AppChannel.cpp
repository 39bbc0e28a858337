/*
 * Sends a method and its arguments as lines of text and judges the answer by its first line: after
 * "ok" the remaining lines are the values, and any other status becomes a StateError.
 */
#include "core/platform/channel/AppChannel.h"

#include "core/support/StateError.h"

AppChannel::AppChannel(Transport transport, QByteArray name)
    : m_transport(std::move(transport))
    , m_name(std::move(name))
{
}

QByteArray AppChannel::encode(const QString &method, const QStringList &arguments)
{
    QStringList items{method};
    items += arguments;
    // The line break is the separator, so an item must not contain one.
    return items.join(QLatin1Char('\n')).toUtf8();
}

QStringList AppChannel::call(const QString &method, const QStringList &arguments) const
{
    const auto answer = m_transport ? m_transport(m_name, encode(method, arguments)) : std::nullopt;
    if (!answer)
        throw StateError(QStringLiteral("No answer on %1").arg(QString::fromUtf8(m_name)));
    QStringList items = QString::fromUtf8(*answer).split(QLatin1Char('\n'));
    const QString status = items.takeFirst();
    if (status == QLatin1String("ok"))
        return items;
    // An error without a message line falls back to the status word.
    throw StateError(items.isEmpty() ? status : items.join(QLatin1Char('\n')));
}
