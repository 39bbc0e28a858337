/*
 * Empties a layout by taking its first item until none is left.
 */
#include "gui/widgets/Layouts.h"

#include <QLayout>
#include <QWidget>

namespace widgets {

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace widgets
