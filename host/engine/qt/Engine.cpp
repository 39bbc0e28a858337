/*
 * Runs an app library in the host's process and carries traffic between it and the native plugins.
 * The host's project description is resolved to full paths first; load() then finds the library's
 * entry points, startApp() hands the app a view and a send function, and stopApp() takes it down
 * again. Messages from the app come in through SendFromApp and go to the handler registered for
 * their channel. Window messages and frame callbacks take separate paths, through lists the
 * plugins and the host fill.
 */
#include "Engine.h"

#include "PluginRegistrar.h"
#include "main.h"

#include <QDir>
#include <QWidget>

#ifdef Q_OS_WIN
#include "LibraryLoader_win32.h"
#endif

namespace {

QString FromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// Hosts write Windows separators; the same description must work where "/" separates.
QString Resolve(const QString &path, const QString &programFolder)
{
    // An unset path stays empty; joined to the program folder it would turn into that folder
    // itself.
    if (path.isEmpty())
        return path;
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // With the program in C:/kiosk, "data\app.so" becomes "C:/kiosk/data/app.so"; an absolute path
    // is only cleaned.
    return QDir::isAbsolutePath(normalised) ? QDir::cleanPath(normalised)
                                            : QDir::cleanPath(programFolder + QLatin1Char('/') + normalised);
}

int SendFromApp(void *engine, const char *channel, const unsigned char *message, size_t size,
                kestrin_app_answer answer, void *answerContext)
{
    const auto reply = static_cast<Engine *>(engine)->send(
        QByteArray(channel),
        QByteArray(reinterpret_cast<const char *>(message), static_cast<qsizetype>(size)));
    if (!reply)
        return 0;
    // The bytes belong to the local reply, so the app has to take what it needs before its answer
    // function returns.
    answer(answerContext, reinterpret_cast<const unsigned char *>(reply->constData()),
           static_cast<size_t>(reply->size()));
    return 1;
}

} // namespace

Engine::Project Engine::ProjectFrom(const kestrin_project &project, const QString &programFolder)
{
    Project result;
    result.baseFolder = Resolve(FromWide(project.base_folder), programFolder);
    result.assetsFolder = Resolve(FromWide(project.assets_folder), programFolder);
    result.icuDataFile = Resolve(FromWide(project.icu_data_file), programFolder);
    result.appLibrary = Resolve(FromWide(project.app_library), programFolder);
    if (project.entry_point)
        result.entryPoint = project.entry_point;
    // A null argument is kept as an empty one, so the later ones hold their positions.
    for (size_t i = 0; i < project.argument_count; ++i)
        result.arguments.emplace_back(project.arguments[i] ? project.arguments[i] : "");
    return result;
}

Engine::Engine(Project project)
    : m_project(std::move(project))
{
}

Engine::~Engine()
{
    // Runs before the members are destroyed, so channels and registrars still exist while the app
    // shuts down.
    stopApp();
    // The app library stays loaded: Qt keeps pointers into it (metaobjects, resources) until
    // the process ends.
}

bool Engine::load(QString *error)
{
#ifdef Q_OS_WIN
    // QLibrary's plain load would not search the app's folder for the DLLs deployed beside it;
    // loaded here first, QLibrary then finds the module already in the process.
    std::wstring reason;
    if (!LoadLibraryWithItsFolder(QDir::toNativeSeparators(m_project.appLibrary).toStdWString(), &reason)) {
        *error = QString::fromStdWString(reason);
        return false;
    }
#endif
    m_library.setFileName(m_project.appLibrary);
    if (!m_library.load()) {
        *error = m_library.errorString();
        return false;
    }
    const char *entry
        = m_project.entryPoint.isEmpty() ? "kestrin_app_embed" : m_project.entryPoint.constData();
    m_embed = reinterpret_cast<EmbedFunction>(m_library.resolve(entry));
    m_unembed = reinterpret_cast<UnembedFunction>(m_library.resolve("kestrin_app_unembed"));
    // Only the start function is required; stopApp() copes with a library that has no
    // kestrin_app_unembed.
    if (!m_embed) {
        *error = QStringLiteral("%1 has no entry point %2")
                     .arg(m_project.appLibrary, QString::fromLatin1(entry));
        return false;
    }
    return true;
}

bool Engine::startApp(QWidget &view)
{
    // The pointers borrow from m_project.arguments, and both lists are members, so argv stays
    // valid after this call returns.
    m_argumentPointers.clear();
    for (const QByteArray &argument : m_project.arguments)
        m_argumentPointers.push_back(argument.constData());
    kestrin_app_embedding embedding{};
    embedding.structSize = sizeof(embedding);
    embedding.argc = static_cast<int>(m_argumentPointers.size());
    embedding.argv = m_argumentPointers.data();
    embedding.view = static_cast<uintptr_t>(view.winId());
    embedding.engine = this;
    embedding.send = SendFromApp;
    // Zero from the app means it started; stopApp() calls back into the app only in that case.
    m_appRunning = m_embed && m_embed(&embedding) == 0;
    return m_appRunning;
}

void Engine::stopApp()
{
    if (m_appRunning && m_unembed)
        m_unembed();
    m_appRunning = false;
}

PluginRegistrar &Engine::registrar(const QByteArray &pluginName)
{
    // The first request for a name creates its registrar and later ones get the same object. Its
    // address stays fixed as the map grows, which matters because it is handed out as a plugin's
    // handle.
    auto &slot = m_registrars[pluginName];
    if (!slot)
        slot = std::make_unique<PluginRegistrar>(*this, pluginName);
    return *slot;
}

void Engine::setChannelHandler(const QByteArray &channel, kestrin_channel_handler handler, void *context)
{
    // A channel has one handler: a second registration replaces the first, and a null handler
    // removes it.
    if (handler)
        m_channels[channel] = Channel{handler, context};
    else
        m_channels.erase(channel);
}

void Engine::addTopLevelDelegate(kestrin_top_level_delegate delegate, void *context)
{
    if (delegate)
        m_delegates.push_back(Delegate{delegate, context});
}

std::optional<QByteArray> Engine::send(const QByteArray &channel, const QByteArray &message)
{
    const auto found = m_channels.find(channel);
    if (found == m_channels.end())
        return std::nullopt;
    kestrin_reply reply;
    found->second.handler(reinterpret_cast<const uint8_t *>(message.constData()),
                          static_cast<size_t>(message.size()), &reply, found->second.context);
    // The flag, not the size, decides: an empty answer that was sent still counts as an answer.
    if (!reply.sent)
        return std::nullopt;
    return reply.data;
}

bool Engine::offerTopLevelMessage(uintptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam,
                                  intptr_t *result)
{
    // The first delegate that returns nonzero ends the round, and those registered after it don't
    // see the message.
    for (const Delegate &delegate : m_delegates)
        if (delegate.delegate(window, message, wparam, lparam, result, delegate.context))
            return true;
    return false;
}

void Engine::afterNextFrame(kestrin_frame_callback callback, void *context)
{
    if (callback)
        m_frameCallbacks.emplace_back(callback, context);
}

void Engine::frameDrawn()
{
    // A callback may ask for the next frame again; that one waits for the following frame.
    auto callbacks = std::move(m_frameCallbacks);
    // The callbacks run from the local list, so one that registers again appends to the member
    // without disturbing this loop.
    m_frameCallbacks.clear();
    for (const auto &[callback, context] : callbacks)
        callback(context);
}

void Engine::reloadSystemFonts()
{
    if (m_fontReloader)
        m_fontReloader();
}
