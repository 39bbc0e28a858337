#pragma once

class QLayout;

namespace widgets {

// Removes every item of `layout` and deletes the widgets it held: a list rebuilt from new rows.
void clearLayout(QLayout *layout);

} // namespace widgets
