/*
 * Sends the percent-encoded address with "launch" and turns an exception from the channel into a
 * logged warning and false, so the caller needs no handler.
 */
#include "core/platform/channel/ChannelUrlOpener.h"

#include <exception>

ChannelUrlOpener::ChannelUrlOpener(AppChannel channel)
    : m_channel(std::move(channel))
{
}

bool ChannelUrlOpener::open(const QUrl &url)
{
    try {
        m_channel.call(QStringLiteral("launch"), {QString::fromUtf8(url.toEncoded())});
        return true;
    } catch (const std::exception &error) {
        qWarning("[Platform] open url: %s", error.what());
        return false;
    }
}
