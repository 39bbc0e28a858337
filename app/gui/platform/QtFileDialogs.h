#pragma once

#include "core/platform/FileDialogs.h"

#include <QPointer>
#include <QWidget>

// Native file dialogs opened window-modal without a nested event loop and awaited.
class QtFileDialogs : public FileDialogs
{
public:
    // `window` parents the dialogs; when null, the active window does.
    explicit QtFileDialogs(QWidget *window = nullptr);
    void setWindow(QWidget *window) { m_window = window; }

    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QString extension) override;

private:
    QWidget *parentWindow() const;
    QPointer<QWidget> m_window;
};
