/*
 * Carries out each window operation as one named message on the channel. Commands ignore any
 * values in the answer, while the state questions go through flag(), which reads the first value
 * as a boolean. A StateError from AppChannel::call() reaches the caller unchanged.
 */
#include "core/platform/channel/ChannelWindowControl.h"

#include "core/support/StateError.h"

ChannelWindowControl::ChannelWindowControl(AppChannel channel, std::function<qreal()> pixelRatio)
    : m_channel(std::move(channel))
    , m_pixelRatio(std::move(pixelRatio))
{
}

bool ChannelWindowControl::flag(const QString &method) const
{
    const QStringList values = m_channel.call(method);
    // value(0) gives an empty text when the answer has no values, so that case ends in the throw
    // below instead of passing for false.
    if (values.value(0) == QLatin1String("true"))
        return true;
    if (values.value(0) == QLatin1String("false"))
        return false;
    throw StateError(QStringLiteral("Unexpected answer to %1").arg(method));
}

void ChannelWindowControl::initialize()
{
    m_channel.call(QStringLiteral("ensureInitialized"));
}

void ChannelWindowControl::waitUntilReadyToShow()
{
    m_channel.call(QStringLiteral("waitUntilReadyToShow"));
}

bool ChannelWindowControl::isFullScreen() const
{
    return flag(QStringLiteral("isFullScreen"));
}

void ChannelWindowControl::leaveFullScreen()
{
    m_channel.call(QStringLiteral("leaveFullScreen"));
}

bool ChannelWindowControl::isMaximized() const
{
    return flag(QStringLiteral("isMaximized"));
}

void ChannelWindowControl::unmaximize()
{
    m_channel.call(QStringLiteral("unmaximize"));
}

bool ChannelWindowControl::isMinimized() const
{
    return flag(QStringLiteral("isMinimized"));
}

void ChannelWindowControl::restore()
{
    m_channel.call(QStringLiteral("restore"));
}

void ChannelWindowControl::setSize(QSize logicalSize)
{
    m_channel.call(QStringLiteral("setSize"),
                   {QString::number(logicalSize.width()), QString::number(logicalSize.height())});
}

void ChannelWindowControl::setMinimumSize(QSize logicalSize)
{
    // Without a ratio function 1.0 is sent. The size stays logical and the ratio goes beside it:
    // 800 by 600 at 1.5 is sent as "800", "600" and "1.5".
    const qreal ratio = m_pixelRatio ? m_pixelRatio() : 1.0;
    m_channel.call(QStringLiteral("setMinimumSize"),
                   {QString::number(logicalSize.width()), QString::number(logicalSize.height()),
                    QString::number(ratio)});
}

void ChannelWindowControl::setTitle(const QString &title)
{
    m_channel.call(QStringLiteral("setTitle"), {title});
}

void ChannelWindowControl::show()
{
    m_channel.call(QStringLiteral("show"));
}

void ChannelWindowControl::focus()
{
    m_channel.call(QStringLiteral("focus"));
}
