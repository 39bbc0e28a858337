#pragma once

#include <QString>
#include <Qt>

class QBoxLayout;
class QComboBox;
class QFrame;
class QToolButton;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QLayout;
class QWidget;

// Conventions every screen follows, so that tests find controls by what the user reads:
// a button's text is its label; an input's accessibleName is its label.
namespace controls {

enum class ButtonStyle { Filled, Outlined, Text };

// The style sheet picks the look up from the "variant" property.
QPushButton *makeButton(const QString &text, ButtonStyle style, QWidget *parent = nullptr);

// A labelled one-line field: the label above the input, both added to `layout`.
QLineEdit *addTextField(QLayout *layout, const QString &label, const QString &initialText = {});
QPlainTextEdit *addMultiLineField(QLayout *layout, const QString &label, const QString &initialText,
                                  int lines);
// A labelled drop-down; entries carry their value as item data.
QComboBox *addDropDown(QLayout *layout, const QString &label);

// A round button showing one Material Icons glyph; `tooltip` is also its accessible name.
QToolButton *makeIconButton(char16_t icon, const QString &tooltip, QWidget *parent = nullptr);
// A one-pixel line in the outline colour ("divider" in the style sheet): across a column
// (Qt::Horizontal) or between side-by-side parts (Qt::Vertical).
QFrame *makeDivider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);
// A raised surface ("card" in the style sheet) whose width stays within `maximumWidth`.
QFrame *makeCard(int maximumWidth, QWidget *parent = nullptr);
// A card of `width` centred in a page that scrolls when the window is too short; the page is
// added to `layout` with stretch 1 and the card is returned for its content.
QFrame *addCentredCard(QBoxLayout *layout, int width);

} // namespace controls
