#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

// Finds controls the way the user does: a button by its text (or its accessible name, for icon
// buttons), an input by its label. Null when there is none.
namespace find {

inline QAbstractButton *button(const QWidget *parent, const QString &label)
{
    const auto buttons = parent->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text() == label || button->accessibleName() == label)
            return button;
    }
    return nullptr;
}

template <typename Input = QLineEdit> Input *field(const QWidget *parent, const QString &label)
{
    const auto inputs = parent->findChildren<Input *>();
    for (Input *input : inputs) {
        if (input->accessibleName() == label)
            return input;
    }
    return nullptr;
}

} // namespace find
