#pragma once

class QLabel;
class QString;
class QWidget;

namespace widgets {

// A label that shows its text as it is. Qt renders a text whose first line looks like a tag as
// rich text, so an imported name such as <img src=…> or a server error quoting one would draw
// markup: every label that shows server or file text is made here.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

} // namespace widgets
