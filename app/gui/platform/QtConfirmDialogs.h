#pragma once

#include "core/platform/ConfirmDialogs.h"

#include <QPointer>
#include <QWidget>

// A window-modal question, opened without a nested event loop and awaited.
class QtConfirmDialogs : public ConfirmDialogs
{
public:
    // `window` parents the dialogs; when null, the active window does.
    explicit QtConfirmDialogs(QWidget *window = nullptr);

    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                              QString confirmLabel) override;
    QCoro::Task<bool> confirmChanges(QString title, QString text, QList<kioskconfigdiff::FieldChange> changes,
                                     QString cancelLabel, QString confirmLabel) override;

private:
    QWidget *parentWindow() const;

    QPointer<QWidget> m_window;
};
