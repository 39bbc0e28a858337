#pragma once

#include "kestrin_engine.h"

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The answer slot of one channel message.
struct kestrin_reply
{
    QByteArray data;
    bool sent = false;
};

class PluginRegistrar;
class QWidget;

// The platform-neutral heart of the engine library: the app library the project names, the
// named message channels between the app and the native plugins, the plugins' registrars and
// top-level delegates, and the callbacks waiting for the next frame.
class Engine
{
public:
    struct Project
    {
        QString baseFolder;
        QString assetsFolder;
        QString icuDataFile;
        QString appLibrary;
        QByteArray entryPoint; // empty: the app library's default entry point
        std::vector<QByteArray> arguments;
    };

    // Copies the host's description; relative paths are taken from the program's folder.
    static Project ProjectFrom(const kestrin_project &project, const QString &programFolder);

    explicit Engine(Project project);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    const Project &project() const { return m_project; }

    // Loads the app library and finds its entry points. On failure the reason is in *error.
    bool load(QString *error);
    // Starts the app inside the view. Returns false when the app refused to start.
    bool startApp(QWidget &view);
    // Lets the app take its widgets down while the view still exists. Idempotent.
    void stopApp();

    PluginRegistrar &registrar(const QByteArray &pluginName);
    void setChannelHandler(const QByteArray &channel, kestrin_channel_handler handler, void *context);
    void addTopLevelDelegate(kestrin_top_level_delegate delegate, void *context);

    // A message from the app on a channel: the answer, or nothing when no plugin handles the
    // channel or the handler did not answer.
    std::optional<QByteArray> send(const QByteArray &channel, const QByteArray &message);

    // Offers a top-level window message to the plugins' delegates, in registration order.
    bool offerTopLevelMessage(uintptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam,
                              intptr_t *result);

    void afterNextFrame(kestrin_frame_callback callback, void *context);
    // A frame has been drawn: runs (once) every callback set before it.
    void frameDrawn();

    uintptr_t viewWindow() const { return m_viewWindow; }
    void setViewWindow(uintptr_t window) { m_viewWindow = window; }

    // Fonts were installed or removed: the view picks up the system's current set.
    void reloadSystemFonts();
    void setFontReloader(std::function<void()> reloader) { m_fontReloader = std::move(reloader); }

private:
    struct Channel
    {
        kestrin_channel_handler handler;
        void *context;
    };
    struct Delegate
    {
        kestrin_top_level_delegate delegate;
        void *context;
    };

    Project m_project;
    QLibrary m_library;
    using EmbedFunction = int (*)(const void *);
    using UnembedFunction = void (*)();
    EmbedFunction m_embed = nullptr;
    UnembedFunction m_unembed = nullptr;
    bool m_appRunning = false;
    std::map<QByteArray, std::unique_ptr<PluginRegistrar>> m_registrars;
    std::map<QByteArray, Channel> m_channels;
    std::vector<Delegate> m_delegates;
    std::vector<std::pair<kestrin_frame_callback, void *>> m_frameCallbacks;
    uintptr_t m_viewWindow = 0;
    std::function<void()> m_fontReloader;
    std::vector<const char *> m_argumentPointers;
};
