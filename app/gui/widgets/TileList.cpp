/*
 * Shows a list of tiles, each with a title and optional subtitle, badge and menu button, that is
 * as tall as its rows up to a maximum. The model holds the rows and asks a fetcher callback for
 * more when the view nears the end; the answer must come back through setRows(), appendRows() or
 * pageFailed(), or no further page is requested. The delegate paints a tile from the model's roles
 * and defines the menu area, which painting, clicks and keyboard menus share. The view turns mouse
 * and key input into rowActivated and menuRequested signals and leaves acting on them to its
 * owner.
 */
#include "gui/widgets/TileList.h"

#include "gui/widgets/Icons.h"
#include "gui/widgets/Theme.h"
#include "gui/widgets/Typography.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

TileListModel::TileListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int TileListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TileListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and those past the end, so the at() below
    // stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TileRow &tile = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return tile.title;
    case Qt::AccessibleDescriptionRole:
        // Joins what the tile shows besides its title, so that a screen reader hears the badge as
        // well: "Admin" with badge "New" reads as "Admin · New".
        return tile.badge.isEmpty() ? tile.subtitle : tile.subtitle + u" · " + tile.badge;
    case Qt::ToolTipRole:
        // An empty QVariant, rather than an empty string, tells the view that there is no tooltip.
        return tile.toolTip.isEmpty() ? QVariant() : QVariant(tile.toolTip);
    case KeyRole:
        return tile.key;
    case SubtitleRole:
        return tile.subtitle;
    case BadgeRole:
        return tile.badge;
    case HasMenuRole:
        return tile.hasMenu;
    case RowDataRole:
        return tile.data;
    default:
        return {};
    }
}

// The view may ask repeatedly while scrolling. The fetching flag holds it to one outstanding page,
// and without a fetcher the list counts as complete.
bool TileListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more && !m_fetching && m_fetcher;
}

void TileListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Set before the call, because a fetcher may answer at once through appendRows(), which clears
    // the flag. Setting it afterwards would leave it on and block further pages.
    m_fetching = true;
    m_fetcher();
}

// Replaces the whole content, so the view drops its selection and current row. The paging flags
// change inside the reset, so they are already correct when the view reacts to its end.
void TileListModel::setRows(QList<TileRow> rows, bool more)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_more = more;
    m_fetching = false;
    endResetModel();
}

void TileListModel::appendRows(QList<TileRow> rows, bool more)
{
    // Updated before the insertion is announced and also for an empty page, since an empty last
    // page still has to end the paging.
    m_fetching = false;
    m_more = more;
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    // The last index is inclusive: 5 rows added to 20 are announced as 20 to 24. An empty page
    // would give a last index below the first, hence the return above.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}

// Leaves the "more" flag alone, so the view can request the same page again later.
void TileListModel::pageFailed()
{
    m_fetching = false;
}

// Changes the row in place, so selection and scroll position survive, unlike with setRows(). An
// index out of range is ignored.
void TileListModel::replaceRow(int index, TileRow row)
{
    if (index < 0 || index >= m_rows.size())
        return;
    m_rows[index] = std::move(row);
    const QModelIndex changed = this->index(index);
    // Without a list of roles the signal means that all of them may have changed.
    Q_EMIT dataChanged(changed, changed);
}

// Either removes the full range or nothing: a range reaching past the end is refused with false.
bool TileListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_rows.size())
        return false;
    beginRemoveRows({}, row, row + count - 1);
    m_rows.remove(row, count);
    endRemoveRows();
    return true;
}

// Searches just the rows loaded so far, from the top. With duplicate keys the first one wins; -1
// means not found.
int TileListModel::indexOfKey(const QString &key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).key == key)
            return int(i);
    return -1;
}

namespace {

QColor tint(const QPalette &palette, float alpha)
{
    QColor color
        = theme::current().primary.isValid() ? theme::current().primary : palette.color(QPalette::Highlight);
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// The single definition of the menu button's area. The icon is centred in it, clicks are tested
// against it and keyboard menus open at its lower left corner, so they stay in step when it
// changes.
QRect TileDelegate::menuRect(const QRect &rowRect)
{
    return {rowRect.right() - menuWidth, rowRect.top(), menuWidth, rowRect.height()};
}

QFont TileDelegate::rowFont() const
{
    return m_rowFont ? *m_rowFont : typography::bodyFont();
}

// The height is the same for every row, which uniform item sizes and heightForRows() depend on.
// The 200 is a stand-by width for when the view passes no rectangle.
QSize TileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight};
}

void TileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // One pixel off the top and bottom leaves a gap of two between neighbouring tiles.
    const QRectF tile = QRectF(option.rect).adjusted(0, 1, 0, -1);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool focused = option.state & QStyle::State_HasFocus;
    if (selected || hovered || focused) {
        painter->setPen(Qt::NoPen);
        // A selected tile gets the stronger tint even while hovered or focused; the tints do not
        // add up.
        painter->setBrush(tint(option.palette, selected ? 0.16f : 0.08f));
        painter->drawRoundedRect(tile, 12, 12);
    }
    if (focused) {
        // With a ring of 2 pixels the inset is 1 and the radius 11, so the outer edge of the ring
        // lands on the tile's own edge with radius 12.
        const qreal inset = theme::focusRingWidth / 2;
        theme::paintFocusRing(*painter, tile.adjusted(inset, inset, -inset, -inset), 12 - inset);
    }

    const bool hasMenu = index.data(TileListModel::HasMenuRole).toBool();
    // The text area gives way to the menu button if there is one. The badge then takes its share
    // from the right, and title and subtitle are shortened to what remains.
    QRect text = option.rect.adjusted(16, 8, hasMenu ? -menuWidth : -12, -8);
    const QString badge = index.data(TileListModel::BadgeRole).toString();
    const QColor muted = option.palette.color(QPalette::PlaceholderText);
    const QFont body = rowFont();
    if (!badge.isEmpty()) {
        painter->setFont(body);
        painter->setPen(muted);
        // The extra 12 pixels lie to the left of the right-aligned badge and separate it from the
        // title.
        const int badgeWidth = painter->fontMetrics().horizontalAdvance(badge) + 12;
        painter->drawText(QRect(text.right() - badgeWidth, text.top(), badgeWidth, text.height()),
                          Qt::AlignRight | Qt::AlignVCenter, badge);
        text.setRight(text.right() - badgeWidth);
    }

    const QString subtitle = index.data(TileListModel::SubtitleRole).toString();
    // Set here again since the block above runs only with a badge, and the metrics below come from
    // the painter's current font.
    painter->setFont(body);
    painter->setPen(option.palette.color(QPalette::Text));
    const QFontMetrics metrics = painter->fontMetrics();
    const QString title
        = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    if (subtitle.isEmpty()) {
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
    } else {
        const int lineHeight = metrics.height();
        // Centres two lines with a gap of 2. In a text area 40 high with lines of 18, the title
        // starts at (40 - 36 - 2) / 2 = 1 and the subtitle at 21.
        const int top = text.top() + (text.height() - 2 * lineHeight - 2) / 2;
        painter->drawText(QRect(text.left(), top, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          title);
        painter->setPen(muted);
        painter->drawText(QRect(text.left(), top + lineHeight + 2, text.width(), lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(subtitle, Qt::ElideRight, text.width()));
    }

    if (hasMenu) {
        painter->setFont(typography::iconFont(24));
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(menuRect(option.rect), Qt::AlignCenter, icons::glyph(icons::moreVertical));
    }
    painter->restore();
}

TileList::TileList(const QString &accessibleName, QWidget *parent)
    : QListView(parent)
    , m_model(new TileListModel(this))
{
    // The style sheet selects this name to remove the frame and background it gives to other list
    // views.
    setObjectName(QStringLiteral("tileList"));
    setAccessibleName(accessibleName);
    setModel(m_model);
    // The view does not take ownership of a delegate, so the parent is what deletes it.
    setItemDelegate(new TileDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // With a fixed vertical policy the layout takes the height from sizeHint(), which is why
    // changes to the rows must call updateGeometry().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The list is as tall as its rows up to the maximum: recompute when they come and go.
    const auto rowsChanged = [this] { updateGeometry(); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, rowsChanged);
}

void TileList::setMaximumVisibleRows(int rows)
{
    m_maximumVisibleRows = std::max(1, rows);
    updateGeometry();
}

void TileList::setRowFont(const QFont &font)
{
    // The cast relies on the delegate installed in the constructor; setting one of another class
    // would break it. Row height does not depend on the font, so a repaint is enough.
    static_cast<TileDelegate *>(itemDelegate())->setRowFont(font);
    viewport()->update();
}

QFont TileList::rowFont() const
{
    return static_cast<const TileDelegate *>(itemDelegate())->rowFont();
}

void TileList::setPlaceholderText(const QString &text)
{
    m_placeholder = text;
    viewport()->update();
    updateGeometry();
}

// Empty when there is no current row, as an invalid index yields an empty value.
QString TileList::currentKey() const
{
    return currentIndex().data(TileListModel::KeyRole).toString();
}

// Returns false and leaves the current row as it was if the key is not among the loaded rows.
bool TileList::selectKey(const QString &key)
{
    const int row = m_model->indexOfKey(key);
    if (row < 0)
        return false;
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    scrollTo(index);
    return true;
}

int TileList::heightForRows(int rows) const
{
    const int frame = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
    // An empty list still gets the height of one row, which is where the placeholder is drawn.
    return frame + std::max(rows, 1) * TileDelegate::rowHeight;
}

// With a maximum of 5, 3 rows give a height of 3, 12 rows give 5 and scroll, and none gives 1.
QSize TileList::sizeHint() const
{
    const int rows = std::min(m_model->rowCount(), m_maximumVisibleRows);
    return {QListView::sizeHint().width(), heightForRows(rows)};
}

QSize TileList::minimumSizeHint() const
{
    // The same height as sizeHint(), so that a tight layout does not squash the list.
    return {QListView::minimumSizeHint().width(), sizeHint().height()};
}

// Opens a row's menu from the keyboard. Callers pass -1 when there is no current row; that and
// rows without a menu are ignored here, so they need no check of their own.
void TileList::requestMenu(int row)
{
    if (row < 0 || row >= m_model->rowCount() || !m_model->row(row).hasMenu)
        return;
    const QRect rect = visualRect(m_model->index(row));
    Q_EMIT menuRequested(row, viewport()->mapToGlobal(TileDelegate::menuRect(rect).bottomLeft()));
}

void TileList::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The base class still handles selection and its own signals; a release on the empty area
    // below the rows ends after that.
    QListView::mouseReleaseEvent(event);
    if (!index.isValid())
        return;
    if (event->button() == Qt::LeftButton) {
        // Within the menu area a click asks for the menu instead of activating the row, so one
        // click never does both.
        if (index.data(TileListModel::HasMenuRole).toBool()
            && TileDelegate::menuRect(visualRect(index)).contains(event->position().toPoint()))
            Q_EMIT menuRequested(index.row(), event->globalPosition().toPoint());
        else
            Q_EMIT rowActivated(index.row());
    }
}

void TileList::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Without a current row the key goes on to the base class.
        if (row >= 0) {
            Q_EMIT rowActivated(row);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Menu:
        requestMenu(row);
        // Accepted even if the row has no menu, so the key does not travel on to a parent widget.
        // Shift+F10 behaves alike, while plain F10 is left to the base class.
        event->accept();
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            requestMenu(row);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void TileList::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key arrives here too on some platforms; keyboard menus open at the row.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        requestMenu(currentIndex().isValid() ? currentIndex().row() : -1);
        return;
    }
    // indexAt() expects viewport coordinates, so the global position is converted first.
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (index.isValid() && index.data(TileListModel::HasMenuRole).toBool()) {
        // Makes the row current before the signal, so that a receiver asking currentKey() gets the
        // row the menu belongs to.
        setCurrentIndex(index);
        Q_EMIT menuRequested(index.row(), event->globalPos());
    }
}

void TileList::paintEvent(QPaintEvent *event)
{
    if (m_model->rowCount() > 0 || m_placeholder.isEmpty()) {
        QListView::paintEvent(event);
        return;
    }
    // A scroll area's content is painted on its viewport, not on the widget itself. The 16 pixel
    // margin lines the placeholder up with the titles of the tiles.
    QPainter painter(viewport());
    painter.setFont(typography::bodyFont());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     m_placeholder);
}
