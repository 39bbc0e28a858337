/*
 * Answers file dialogs from queues, without showing anything. Each dialog method records its call,
 * counts itself as open, waits if the test holds answers, and only then takes the next answer.
 */
#include "support/PlatformDoubles.h"

#include <QCoro/QCoroSignal>

namespace {

// A queued nullopt has the same effect as an empty queue, so a test can place a cancelled dialog
// between two answered ones.
template <typename T> std::optional<T> takeNext(QList<std::optional<T>> &queue)
{
    return queue.isEmpty() ? std::nullopt : queue.takeFirst();
}

} // namespace

// The flag is read once, on entry: clearing it later does not wake a waiting dialog, only the
// released signal does, and it wakes all that wait.
QCoro::Task<> FileDialogsDouble::waitIfHeld()
{
    if (holdAnswers)
        co_await qCoro(this, &FileDialogsDouble::released);
}

QCoro::Task<std::optional<QString>> FileDialogsDouble::chooseFolder(QString title)
{
    folderCalls.append(title);
    ++m_open;
    co_await waitIfHeld();
    --m_open;
    // Taken after the wait, so a test may still queue the answer while the dialog is open.
    co_return takeNext(nextFolders);
}

QCoro::Task<std::optional<QList<PickedFile>>> FileDialogsDouble::openFiles(QStringList extensions,
                                                                           bool multiple)
{
    openCalls.append({extensions, multiple});
    ++m_open;
    co_await waitIfHeld();
    --m_open;
    co_return takeNext(nextOpenFiles);
}

QCoro::Task<std::optional<QString>> FileDialogsDouble::saveFile(QString title, QString suggestedName,
                                                                QString extension)
{
    saveCalls.append({title, suggestedName, extension});
    ++m_open;
    co_await waitIfHeld();
    --m_open;
    co_return takeNext(nextSaveFiles);
}
