#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// A question the user answers before something that cannot be undone.
class ConfirmDialogs
{
public:
    virtual ~ConfirmDialogs() = default;
    // Shows `title` and `text` with a button to back out (`cancelLabel`) and one to go ahead
    // (`confirmLabel`, the prominent one). True only when the user chose to go ahead; closing
    // the dialog any other way counts as backing out.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel)
        = 0;
};
