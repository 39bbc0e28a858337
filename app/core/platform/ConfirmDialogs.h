#pragma once

#include "core/rules/KioskConfigDiff.h"

#include <QCoro/QCoroTask>
#include <QList>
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
    // As confirm(), with the fields that would change listed under the text, each with its
    // value now beside the value it would get. An empty list shows the text alone.
    virtual QCoro::Task<bool> confirmChanges(QString title, QString text,
                                             QList<kioskconfigdiff::FieldChange> changes, QString cancelLabel,
                                             QString confirmLabel)
        = 0;
};
