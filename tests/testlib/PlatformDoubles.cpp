/*
 * Carries a dialog request from the call to its canned answer. A request is logged first, then
 * optionally parked on a timer, and only then is its outcome taken from the front of a queue. A
 * test can therefore inspect the request and still choose the answer while the dialog is open. The
 * constructor at the end builds the doubles and hands their ownership to the platform.
 */
#include "testlib/PlatformDoubles.h"

#include "testlib/TimerWait.h"

QCoro::Task<> FakeFileDialogs::answerWhenReleased()
{
    if (!holdAnswers)
        co_return;
    // Nothing starts the timer here: release() does. With a zero interval it fires on the next
    // pass of the event loop, so openDialogs() drops only after events have run, not inside
    // release().
    m_release.setSingleShot(true);
    m_release.setInterval(0);
    ++m_open;
    co_await NextTimeout(m_release);
    --m_open;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::chooseFolder(QString title)
{
    folderTitles.append(title);
    co_await answerWhenReleased();
    // std::exchange clears the error as it is thrown, so it fails one call; queued folders stay
    // untouched for the next.
    if (nextFolderError)
        std::rethrow_exception(std::exchange(nextFolderError, nullptr));
    co_return nextFolders.isEmpty() ? std::nullopt : nextFolders.takeFirst();
}

QCoro::Task<std::optional<QList<PickedFile>>> FakeFileDialogs::openFiles(QStringList extensions,
                                                                         bool multiple)
{
    openRequests.append({extensions, multiple});
    co_await answerWhenReleased();
    if (nextOpenError)
        std::rethrow_exception(std::exchange(nextOpenError, nullptr));
    co_return nextFiles.isEmpty() ? std::nullopt : nextFiles.takeFirst();
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QString title, QString suggestedName,
                                                              QString extension)
{
    saveRequests.append({title, suggestedName, extension});
    co_await answerWhenReleased();
    co_return nextSavePaths.isEmpty() ? std::nullopt : nextSavePaths.takeFirst();
}

QCoro::Task<bool> FakeConfirmDialogs::confirm(QString title, QString text, QString cancelLabel,
                                              QString confirmLabel)
{
    requests.append({title, text, cancelLabel, confirmLabel, {}});
    // Not a coroutine itself: the request is logged during the call, and the task handed back is
    // that of answer().
    return answer();
}

QCoro::Task<bool> FakeConfirmDialogs::confirmChanges(QString title, QString text,
                                                     QList<kioskconfigdiff::FieldChange> changes,
                                                     QString cancelLabel, QString confirmLabel)
{
    requests.append({title, text, cancelLabel, confirmLabel, std::move(changes)});
    return answer();
}

QCoro::Task<bool> FakeConfirmDialogs::answer()
{
    if (holdAnswers) {
        m_release.setSingleShot(true);
        m_release.setInterval(0);
        ++m_open;
        co_await NextTimeout(m_release);
        --m_open;
    }
    co_return nextAnswers.isEmpty() ? false : nextAnswers.takeFirst();
}

PlatformDoubles::PlatformDoubles(const QString &applicationDataPath, const QString &documentsPath)
{
    auto dialogs = std::make_unique<FakeFileDialogs>();
    auto board = std::make_unique<FakeClipboard>();
    auto opener = std::make_unique<FakeUrlOpener>();
    auto wellKnown = std::make_unique<FakeWellKnownFolders>(applicationDataPath, documentsPath);
    auto drives = std::make_unique<FakeRemovableDrives>();
    auto confirm = std::make_unique<FakeConfirmDialogs>();
    // The typed pointers must be read before the moves below, which leave the local owners null
    // but the objects in place.
    fileDialogs = dialogs.get();
    clipboard = board.get();
    urlOpener = opener.get();
    folders = wellKnown.get();
    removableDrives = drives.get();
    confirmDialogs = confirm.get();
    platform.fileDialogs = std::move(dialogs);
    platform.clipboard = std::move(board);
    platform.urlOpener = std::move(opener);
    platform.folders = std::move(wellKnown);
    platform.removableDrives = std::move(drives);
    platform.confirmDialogs = std::move(confirm);
}
