#pragma once

#include "core/services/KeysetPage.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class TileList;
struct TileRow;

// Fills a TileList from a keyset read a page at a time: the first page on reload(), the next
// one whenever the view scrolls near the end. A page of an older read (another filter or order,
// a reload) is dropped; a page that fails keeps the rows shown, and the next scroll asks again.
// The rows as read stay beside their tiles, so a screen finds a row by its tile's key.
class TilePager : public QObject
{
    Q_OBJECT
public:
    // Reads at most `rows` rows after `after` (null: from the first row).
    using Reader = std::function<QCoro::Task<KeysetPage>(Json after, int rows)>;
    using Tile = std::function<TileRow(const RowMap &row)>;

    TilePager(TileList *list, int pageRows, Reader reader, Tile tile);

    // Reads again from the first row, as many rows as are shown (at least a page) and as a next
    // page on its way will add: a change does not scroll the list back, and the current row stays
    // current.
    void reload();
    // Forgets the rows shown and reads the first page (another filter or order).
    void restart();
    // Restarts once typing has paused: one read per word, not per key.
    void restartSoon();
    // Forgets the rows and any read in flight.
    void clear();
    // Draws every tile again from its row (names that arrived later).
    void redraw();
    // Puts `row` in place of the row whose tile has `key`: a change the backend answered with
    // the row as it is now, shown without reading the pages again.
    void replace(const QString &key, RowMap row);
    // Takes the row whose tile has `key` out of the list (deleted on the backend). The next page
    // still continues after the last row read.
    void remove(const QString &key);

    const QList<RowMap> &rows() const { return m_rows; }
    // The row whose tile has `key`, or null.
    const RowMap *row(const QString &key) const;
    // Why the last read failed; none after one succeeded.
    std::optional<QString> error() const { return m_error; }
    bool isLoaded() const { return m_loaded; }

    static constexpr auto typingPause = std::chrono::milliseconds(250);

Q_SIGNALS:
    // A read ended: its rows are shown, or error() says why not.
    void pageRead();

private:
    QCoro::Task<void> read(bool next);
    void show(std::optional<KeysetPage> page, const QString &failure, bool next);
    QList<TileRow> tilesOf(const QList<RowMap> &rows) const;

    TileList *m_list;
    int m_pageRows;
    Reader m_reader;
    Tile m_tile;
    QTimer *m_typing;
    QList<RowMap> m_rows;
    Json m_last;
    std::optional<QString> m_error;
    bool m_loaded = false;
    // Reloads started: only the newest one's rows are shown.
    int m_reloads = 0;
    // Row sets shown: a next page belongs to the set it continues.
    int m_sets = 0;
    // Next pages on their way.
    int m_nextReads = 0;
};
