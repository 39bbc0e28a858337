#pragma once

#include "core/rules/Scoreboard.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// The ranked reps as three columns: "Rep" (the member's name, the id in the tooltip), "WYLs" and
// "Follow-ups", in the order of the ranking.
class ScoreboardModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { RepColumn, SharesColumn, FollowUpsColumn, ColumnCount };

    explicit ScoreboardModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // `rows` as shown (with names); `keys` the user id (or "unknown") of each, for its tooltip.
    void setRows(QList<ScoreboardRow> rows, QStringList keys);
    const QList<ScoreboardRow> &rows() const { return m_rows; }

private:
    QList<ScoreboardRow> m_rows;
    QStringList m_keys;
};
