#pragma once

#include "core/platform/WindowControl.h"
#include "core/platform/channel/AppChannel.h"

#include <functional>

// Window control through the Windows program's window-manager plugin: the plugin owns the
// top-level window, the app only asks.
class ChannelWindowControl : public WindowControl
{
public:
    // `pixelRatio` is the display's ratio of physical to logical pixels, sent with the minimum
    // size.
    ChannelWindowControl(AppChannel channel, std::function<qreal()> pixelRatio);

    void initialize() override;
    void waitUntilReadyToShow() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void setSize(QSize logicalSize) override;
    void setMinimumSize(QSize logicalSize) override;
    void setTitle(const QString &title) override;
    void show() override;
    void focus() override;

private:
    bool flag(const QString &method) const;

    AppChannel m_channel;
    std::function<qreal()> m_pixelRatio;
};
