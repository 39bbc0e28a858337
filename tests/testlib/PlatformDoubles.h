#pragma once

#include "core/platform/Clipboard.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/platform/FileDialogs.h"
#include "core/platform/Platform.h"
#include "core/platform/RemovableDrives.h"
#include "core/platform/UrlOpener.h"
#include "core/platform/WellKnownFolders.h"

#include <QList>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <optional>

// Stand-ins for the desktop facilities, so screens and services run headless. Dialogs answer
// from queues of next answers that a test fills; an empty queue answers as a cancelled dialog.
// Every request is recorded. With `holdAnswers` set, a dialog stays open until release() is
// called, so a test can look at a screen while it waits for the user.

class FakeFileDialogs : public FileDialogs
{
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QString extension) override;

    QList<std::optional<QString>> nextFolders;
    QList<std::optional<QList<PickedFile>>> nextFiles;
    QList<std::optional<QString>> nextSavePaths;
    // Thrown by the next chooseFolder() or openFiles() instead of answering.
    std::exception_ptr nextFolderError;
    std::exception_ptr nextOpenError;

    QStringList folderTitles;
    QList<QPair<QStringList, bool>> openRequests; // extensions, multiple
    struct SaveRequest
    {
        QString title;
        QString suggestedName;
        QString extension;
    };
    QList<SaveRequest> saveRequests;

    bool holdAnswers = false;
    // Answers every dialog that is open now.
    void release() { m_release.start(); }
    int openDialogs() const { return m_open; }

private:
    QCoro::Task<> answerWhenReleased();
    QTimer m_release;
    int m_open = 0;
};

class FakeClipboard : public Clipboard
{
public:
    void setText(const QString &text) override { texts.append(text); }
    QString text() const { return texts.isEmpty() ? QString() : texts.last(); }
    QStringList texts; // every text put on the clipboard, in order
};

class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

class FakeWellKnownFolders : public WellKnownFolders
{
public:
    FakeWellKnownFolders(QString applicationDataPath, QString documentsPath)
        : applicationDataPath(std::move(applicationDataPath))
        , documentsPath(std::move(documentsPath))
    {
    }
    QString applicationData() const override { return applicationDataPath; }
    QString documents() const override { return documentsPath; }
    QString applicationDataPath;
    QString documentsPath;
};

class FakeRemovableDrives : public RemovableDrives
{
public:
    QStringList listRoots() const override { return roots; }
    QStringList roots; // e.g. a temporary folder standing for a USB stick
};

class FakeConfirmDialogs : public ConfirmDialogs
{
public:
    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                              QString confirmLabel) override;
    QCoro::Task<bool> confirmChanges(QString title, QString text, QList<kioskconfigdiff::FieldChange> changes,
                                     QString cancelLabel, QString confirmLabel) override;

    QList<bool> nextAnswers; // empty: the dialog was dismissed
    struct Request
    {
        QString title;
        QString text;
        QString cancelLabel;
        QString confirmLabel;
        QList<kioskconfigdiff::FieldChange> changes; // asked with confirmChanges()
    };
    QList<Request> requests;

    bool holdAnswers = false;
    void release() { m_release.start(); }
    int openDialogs() const { return m_open; }

private:
    QCoro::Task<bool> answer();

    QTimer m_release;
    int m_open = 0;
};

// A Platform made of the doubles above. Move `platform` into an AppContext; the typed
// pointers stay valid as long as that context lives.
struct PlatformDoubles
{
    PlatformDoubles(const QString &applicationDataPath, const QString &documentsPath);

    Platform platform;
    FakeFileDialogs *fileDialogs;
    FakeClipboard *clipboard;
    FakeUrlOpener *urlOpener;
    FakeWellKnownFolders *folders;
    FakeRemovableDrives *removableDrives;
    FakeConfirmDialogs *confirmDialogs;
};
