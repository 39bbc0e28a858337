#pragma once

#include <QString>

class QComboBox;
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

} // namespace controls
