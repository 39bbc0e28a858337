/*
 * Feeds a list from a paged asynchronous reader and keeps the rows as read beside the tiles made
 * from them, index for index. Reloads and next pages share one coroutine, read(), which passes its
 * outcome to show() unless the counters show that it is out of date. A read copies m_reloads and
 * m_sets before it suspends and compares one of them afterwards. Changes to the rows go to m_rows
 * and the model together, because a lookup by key finds the index in the model and uses it in
 * m_rows.
 */
#include "gui/widgets/TilePager.h"

#include "core/support/StateError.h"
#include "gui/widgets/TileList.h"

#include <QPointer>
#include <QTimer>

#include <supabase/QueryBuilder.h>

#include <algorithm>

TilePager::TilePager(TileList *list, int pageRows, Reader reader, Tile tile)
    : QObject(list)
    , m_list(list)
    , m_pageRows(pageRows)
    , m_reader(std::move(reader))
    , m_tile(std::move(tile))
    , m_typing(new QTimer(this))
{
    m_typing->setSingleShot(true);
    m_typing->setInterval(typingPause);
    connect(m_typing, &QTimer::timeout, this, &TilePager::restart);
    m_list->tiles()->setFetcher([this] { read(true); });
}

void TilePager::reload()
{
    read(false);
}

void TilePager::restart()
{
    // Cancels a delayed restart still pending, which would read the same page a second time.
    m_typing->stop();
    clear();
    read(false);
}

void TilePager::restartSoon()
{
    // Starting a running timer begins the pause again: keys at 0, 100 and 200 ms give one restart
    // at 450 ms.
    m_typing->start();
}

void TilePager::clear()
{
    // Both counters move because a reload in flight compares m_reloads and a next page compares
    // m_sets.
    ++m_reloads;
    ++m_sets;
    m_rows.clear();
    m_last = Json();
    m_list->tiles()->clear();
}

void TilePager::redraw()
{
    TileListModel *tiles = m_list->tiles();
    for (int index = 0; index < tiles->rowCount() && index < m_rows.size(); ++index)
        tiles->replaceRow(index, m_tile(m_rows.at(index)));
}

void TilePager::replace(const QString &key, RowMap row)
{
    const int index = m_list->tiles()->indexOfKey(key);
    if (index < 0 || index >= m_rows.size())
        return;
    // The tile has to be made before the row is moved from.
    m_list->tiles()->replaceRow(index, m_tile(row));
    m_rows[index] = std::move(row);
}

void TilePager::remove(const QString &key)
{
    const int index = m_list->tiles()->indexOfKey(key);
    if (index < 0 || index >= m_rows.size())
        return;
    m_rows.removeAt(index);
    m_list->tiles()->removeRow(index);
}

const RowMap *TilePager::row(const QString &key) const
{
    const int index = m_list->tiles()->indexOfKey(key);
    // The pointer leads into m_rows, so it holds only until the rows next change.
    return index >= 0 && index < m_rows.size() ? &m_rows.at(index) : nullptr;
}

QList<TileRow> TilePager::tilesOf(const QList<RowMap> &rows) const
{
    QList<TileRow> tiles;
    tiles.reserve(rows.size());
    for (const RowMap &row : rows)
        tiles.append(m_tile(row));
    return tiles;
}

QCoro::Task<void> TilePager::read(bool next)
{
    // The pager can be deleted while the read is suspended, so members are touched after the await
    // only when this guard is still set.
    const QPointer<TilePager> alive(this);
    if (!next)
        ++m_reloads;
    const int reload = m_reloads;
    const int set = m_sets;
    // A reload while a next page is on its way covers that page too: whichever lands first, the
    // list does not shrink back and ask for the same page again.
    const int coming = static_cast<int>(m_rows.size()) + (m_nextReads > 0 ? m_pageRows : 0);
    // With pages of 50, 120 rows shown and a next page coming, a reload asks for 170, limit
    // permitting; an empty list asks for 50. m_pageRows must not exceed the upper limit, as
    // std::clamp requires.
    const int rows = next ? m_pageRows : std::clamp(coming, m_pageRows, supabase::QueryBuilder::pageRows);
    if (next)
        ++m_nextReads;
    std::optional<KeysetPage> page;
    QString failure;
    try {
        QCoro::Task<KeysetPage> reading = m_reader(next ? m_last : Json(), rows);
        page = co_await std::move(reading);
    } catch (...) {
        failure = currentErrorText();
    }
    // Lowered even for a page about to be dropped, or later reloads would keep asking for a page
    // too many.
    if (alive && next)
        --m_nextReads;
    // A newer reload owns the list; a next page continues rows no longer shown.
    if (!alive || (next ? set != m_sets : reload != m_reloads))
        co_return;
    show(std::move(page), failure, next);
}

void TilePager::show(std::optional<KeysetPage> page, const QString &failure, bool next)
{
    TileListModel *tiles = m_list->tiles();
    if (!page) {
        if (next)
            tiles->pageFailed();
        m_error = failure;
        Q_EMIT pageRead();
        return;
    }
    m_error.reset();
    m_loaded = true;
    if (!page->last.is_null())
        m_last = page->last;
    QList<TileRow> shown = tilesOf(page->rows);
    if (next) {
        m_rows.append(std::move(page->rows));
        tiles->appendRows(std::move(shown), page->more);
    } else {
        // A next page still in flight for the old set no longer matches and is dropped when it
        // lands.
        ++m_sets;
        if (page->last.is_null())
            m_last = Json();
        const QString current = m_list->currentKey();
        m_rows = std::move(page->rows);
        tiles->setRows(std::move(shown), page->more);
        if (!current.isEmpty())
            m_list->selectKey(current);
    }
    Q_EMIT pageRead();
}
