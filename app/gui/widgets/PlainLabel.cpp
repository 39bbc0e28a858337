/*
 * Makes a QLabel in plain text format, which a later setText() keeps.
 */
#include "gui/widgets/PlainLabel.h"

#include <QLabel>

namespace widgets {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace widgets
