#pragma once

#include "gui/widgets/MemberPicker.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

// Chooses in a MemberPicker the way the user does: typing, Down into the list, Enter.
namespace picking {

inline MemberPicker *picker(const QWidget *parent, const QString &label)
{
    const auto pickers = parent->findChildren<MemberPicker *>();
    for (MemberPicker *picker : pickers) {
        if (picker->field()->accessibleName() == label)
            return picker;
    }
    return nullptr;
}

// Every entry the picker offers, in its order.
inline QStringList entries(const MemberPicker *picker)
{
    QStringList texts;
    const MemberListModel *model = picker->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row).data().toString());
    return texts;
}

// The entries the list shows for the text typed so far.
inline QStringList shown(const MemberPicker *picker)
{
    QStringList texts;
    QAbstractItemModel *completions = picker->completer()->completionModel();
    for (int row = 0; row < completions->rowCount(); ++row)
        texts.append(completions->index(row, 0).data().toString());
    return texts;
}

// Types `typed` into an empty field, moves down the list to `entry` and presses Enter. False
// when the list never offered it.
[[nodiscard]] inline bool choose(MemberPicker *picker, const QString &typed, const QString &entry)
{
    QLineEdit *field = picker->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    if (typed.isEmpty())
        QTest::keyClick(field, Qt::Key_Down);
    else
        QTest::keyClicks(field, typed);
    QAbstractItemView *list = picker->completer()->popup();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }))
        return false;
    for (int step = 0; step <= list->model()->rowCount(); ++step) {
        QTest::keyClick(list, Qt::Key_Down);
        if (list->currentIndex().data().toString() == entry) {
            QTest::keyClick(list, Qt::Key_Return);
            return true;
        }
    }
    QTest::keyClick(list, Qt::Key_Escape);
    return false;
}

} // namespace picking
