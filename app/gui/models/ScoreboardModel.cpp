/*
 * Presents ranked reps as a flat, read-only table. setRows replaces the content wholesale, after
 * which views pull cells through data and captions through headerData. Rows and keys are parallel
 * lists matched by position, so both must arrive in the same order.
 */
#include "gui/models/ScoreboardModel.h"

ScoreboardModel::ScoreboardModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ScoreboardModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent yields zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ScoreboardModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ScoreboardModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another model or out of range, so at() below stays within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ScoreboardRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case RepColumn:
            return row.rep;
        case SharesColumn:
            return QString::number(row.shareCount);
        case FollowUpsColumn:
            return QString::number(row.followUpCount);
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // value() yields an empty string if there are fewer keys than rows, where at() would
        // assert.
        return index.column() == RepColumn ? QVariant(m_keys.value(index.row())) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(index.column() == RepColumn ? Qt::AlignLeft : Qt::AlignRight)
                                   | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ScoreboardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case RepColumn:
        return QStringLiteral("Rep");
    case SharesColumn:
        return QStringLiteral("WYLs");
    case FollowUpsColumn:
        return QStringLiteral("Follow-ups");
    default:
        return {};
    }
}

Qt::ItemFlags ScoreboardModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ScoreboardModel::setRows(QList<ScoreboardRow> rows, QStringList keys)
{
    // Both lists change inside the reset, so views do not pair new rows with old keys.
    beginResetModel();
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    endResetModel();
}
