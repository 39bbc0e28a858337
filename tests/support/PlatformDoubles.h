#pragma once

#include "platform/FileDialogs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// File dialogs answered from queues the test fills ("next answer"), with every call recorded.
// An empty queue answers as a cancelled dialog. With `holdAnswers` set, a dialog stays open
// until release() is called, so a test can look at the screen while it waits.
class FileDialogsDouble
    : public QObject
    , public FileDialogs
{
    Q_OBJECT
public:
    struct OpenCall
    {
        QStringList extensions;
        bool multiple = false;
    };
    struct SaveCall
    {
        QString title;
        QString suggestedName;
        QString extension;
    };

    QList<std::optional<QString>> nextFolders;
    QList<std::optional<QList<PickedFile>>> nextOpenFiles;
    QList<std::optional<QString>> nextSaveFiles;

    QStringList folderCalls;
    QList<OpenCall> openCalls;
    QList<SaveCall> saveCalls;

    bool holdAnswers = false;
    void release() { Q_EMIT released(); }
    // Dialogs that are open (asked and not yet answered).
    int openDialogs() const { return m_open; }

    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QString extension) override;

Q_SIGNALS:
    void released();

private:
    QCoro::Task<> waitIfHeld();
    int m_open = 0;
};
