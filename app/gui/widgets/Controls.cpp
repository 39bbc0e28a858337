/*
 * Builds the shared form controls and surfaces, with object names and a "variant" property as
 * hooks for a style sheet. The field functions create an input without a parent and hand it to
 * labelled(), which wraps caption and input in one box and adds that box to the caller's layout.
 * The make functions only construct and return, so placing the result is up to the caller.
 */
#include "gui/widgets/Controls.h"

#include "gui/widgets/Icons.h"
#include "gui/widgets/Typography.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace controls {
namespace {

// The column layout reparents the input to the box, so deleting the box deletes the input as well.
QWidget *labelled(QLayout *layout, const QString &label, QWidget *input)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(label, box);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    // With a buddy set, an ampersand in the label marks a shortcut key that moves the focus to the
    // input.
    caption->setBuddy(input);
    column->addWidget(caption);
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
    // Otherwise Tab would insert a tab character and keep the keyboard focus in the field.
    field->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(field->font()).lineSpacing();
    // Fixed from the font the field has now, so a later font change does not resize it. With a
    // line spacing of 16, 3 lines and a margin of 4 this gives 48 + 8 + 8 = 64 pixels.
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

QToolButton *makeIconButton(char16_t icon, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("iconButton"));
    button->setText(icons::glyph(icon));
    button->setFont(typography::iconFont(24));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

QFrame *makeDivider(Qt::Orientation orientation, QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setObjectName(QStringLiteral("divider"));
    if (orientation == Qt::Horizontal)
        divider->setFixedHeight(1);
    else
        divider->setFixedWidth(1);
    return divider;
}

QFrame *makeCard(int maximumWidth, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    card->setMaximumWidth(maximumWidth);
    // Maximum makes the size hint the greatest height, so spare vertical space does not stretch
    // the card.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return card;
}

QFrame *addCentredCard(QBoxLayout *layout, int width)
{
    auto *scroll = new QScrollArea;
    // Lets the page grow to the viewport; at its own size hint there would be no room to centre
    // the card in.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll, 1);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    scroll->setWidget(content);
    auto *centre = new QGridLayout(content);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *card = makeCard(width);
    // Together with the maximum set by makeCard() this pins the card to exactly `width`.
    card->setMinimumWidth(width);
    centre->addWidget(card, 0, 0, Qt::AlignCenter);
    return card;
}

} // namespace controls
