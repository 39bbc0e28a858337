#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

// Finds controls the way a user does: buttons by their text, inputs by their label (the
// accessible name). Null when there is none.
inline QAbstractButton *findButton(const QWidget *root, const QString &text)
{
    const QList<QAbstractButton *> buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

template <typename Input> Input *findInput(const QWidget *root, const QString &label)
{
    const QList<Input *> inputs = root->findChildren<Input *>();
    for (Input *input : inputs) {
        if (input->accessibleName() == label)
            return input;
    }
    return nullptr;
}
