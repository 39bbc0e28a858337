/*
 * Builds the buttons and labelled inputs that screens are made of. Each add function creates its
 * input without a parent and hands it to one shared helper, which wraps caption and input in a box
 * and adds that to the caller's layout. The returned pointer is for reading and wiring the input,
 * not for owning it.
 */
#include "widgets/Controls.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace controls {
namespace {

QWidget *labelled(QLayout *layout, const QString &label, QWidget *input)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(label, box);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    // With a buddy set, a shortcut marked by "&" in the label moves the focus to the input.
    caption->setBuddy(input);
    column->addWidget(caption);
    // Adding the input to the column makes `box` its parent, so it is deleted together with the
    // box.
    column->addWidget(input);
    input->setAccessibleName(label);
    layout->addWidget(box);
    return box;
}

} // namespace

QPushButton *makeButton(const QString &text, ButtonStyle style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    const char *variant = style == ButtonStyle::Filled ? "filled"
        : style == ButtonStyle::Outlined               ? "outlined"
                                                       : "text";
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit *addTextField(QLayout *layout, const QString &label, const QString &initialText)
{
    auto *field = new QLineEdit(initialText);
    labelled(layout, label, field);
    return field;
}

QPlainTextEdit *addMultiLineField(QLayout *layout, const QString &label, const QString &initialText,
                                  int lines)
{
    auto *field = new QPlainTextEdit(initialText);
    // Tab moves on to the next control instead of typing a tab character into the text.
    field->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(field->font()).lineSpacing();
    // Text lines plus the document margin above and below, and 8 pixels extra: 3 lines of 16 with
    // a margin of 4 give 48 + 8 + 8 = 64.
    field->setFixedHeight(lineHeight * lines + 2 * static_cast<int>(field->document()->documentMargin()) + 8);
    labelled(layout, label, field);
    return field;
}

QComboBox *addDropDown(QLayout *layout, const QString &label)
{
    auto *box = new QComboBox;
    labelled(layout, label, box);
    return box;
}

} // namespace controls
