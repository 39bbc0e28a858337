#pragma once

#include "core/platform/UrlOpener.h"
#include "core/platform/channel/AppChannel.h"

// Opens web pages through the Windows program's URL-launcher plugin.
class ChannelUrlOpener : public UrlOpener
{
public:
    explicit ChannelUrlOpener(AppChannel channel);
    bool open(const QUrl &url) override;

private:
    AppChannel m_channel;
};
