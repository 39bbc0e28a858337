#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

// One line of a TileList: what ListTile shows, as data. `key` is the row's stable id (a user,
// kiosk or card id) by which screens find it again after a reload.
struct TileRow
{
    QString key;
    QString title;
    QString subtitle;
    QString toolTip;
    // Short text at the right end, before the menu glyph ("Online", "3 h ago").
    QString badge;
    // Whether the row offers a menu: a "⋮" is drawn and the menu key opens it.
    bool hasMenu = false;
    // The screen's own record of the row.
    QVariant data;
};

// The rows of a list, filled in pages. A screen sets the first page with setRows() and a
// fetcher; when the view scrolls near the end it asks for more, and the screen answers with
// appendRows() or, when the page could not be read, pageFailed() (the next scroll asks again).
class TileListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        SubtitleRole,
        BadgeRole,
        HasMenuRole,
        RowDataRole,
    };

    explicit TileListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Replaces every row; `more` says whether a further page exists. A fetch in flight is
    // forgotten: its page belongs to the rows replaced.
    void setRows(QList<TileRow> rows, bool more = false);
    void appendRows(QList<TileRow> rows, bool more);
    void pageFailed();
    void replaceRow(int index, TileRow row);
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    void clear() { setRows({}); }

    // Called with no arguments when the view wants the next page.
    void setFetcher(std::function<void()> fetcher) { m_fetcher = std::move(fetcher); }
    bool isFetching() const { return m_fetching; }
    bool hasMore() const { return m_more; }

    const TileRow &row(int index) const { return m_rows.at(index); }
    const QList<TileRow> &rows() const { return m_rows; }
    // -1 when no row has the key.
    int indexOfKey(const QString &key) const;

private:
    QList<TileRow> m_rows;
    std::function<void()> m_fetcher;
    bool m_more = false;
    bool m_fetching = false;
};

// Draws a TileRow as ListTile draws itself: title over a muted subtitle, tinted when selected,
// hovered or current, with the keyboard-focus ring on the current row of a focused view.
class TileDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The font of the rows' text; the theme's body font when unset.
    void setRowFont(const QFont &font) { m_rowFont = font; }
    QFont rowFont() const;

    static constexpr int rowHeight = 60;
    static constexpr int menuWidth = 44;
    // Where the "⋮" of a row drawn in `rowRect` sits.
    static QRect menuRect(const QRect &rowRect);

private:
    std::optional<QFont> m_rowFont;
};

// A list that creates no widget per row, however many rows it holds. Click, Enter or Space
// on a row activates it; the "⋮", the context-menu key, Shift+F10 or a right click ask for its
// menu. Short lists take the height of their rows so that they sit in a page's column like the
// tiles did; longer ones scroll inside at most `maximumVisibleRows` rows.
class TileList : public QListView
{
    Q_OBJECT
public:
    explicit TileList(const QString &accessibleName, QWidget *parent = nullptr);

    TileListModel *tiles() const { return m_model; }

    void setMaximumVisibleRows(int rows);
    // Rows in `font` instead of the body font (log lines in a monospace font).
    void setRowFont(const QFont &font);
    QFont rowFont() const;
    // Shown in place of rows while the list is empty ("No kiosks yet").
    void setPlaceholderText(const QString &text);
    QString placeholderText() const { return m_placeholder; }

    // The key of the current row, or an empty string.
    QString currentKey() const;
    // Makes the row with `key` current and selected; false when no row has it.
    bool selectKey(const QString &key);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void rowActivated(int row);
    // `globalPosition` is where the menu should open.
    void menuRequested(int row, QPoint globalPosition);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void requestMenu(int row);
    int heightForRows(int rows) const;

    TileListModel *m_model;
    QString m_placeholder;
    int m_maximumVisibleRows = 12;
};
