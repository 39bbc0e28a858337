#pragma once

#include "core/formats/JsonText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A table saved as an Excel workbook with one sheet, for people who open exports in a
// spreadsheet. Every cell is a text cell, so phone numbers, ids and codes keep their exact
// characters and nothing is run as a formula; the header row is bold and stays in view while
// scrolling; each column is as wide as its longest value, up to a limit.
class XlsxTable
{
public:
    // The library refused the table (a value longer than a cell holds, more rows than a sheet
    // holds) or the workbook could not be stored; the text says which.
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Widest column, in the spreadsheet's character units: a long note stays readable beside
    // the other columns instead of pushing them off the screen.
    static constexpr double maxColumnWidth = 60;

    // `sheetName`: at most 31 characters, none of []:*?/\ (the sheet tab's rules).
    XlsxTable(QString sheetName, QStringList header);

    // One row per backend row with the values of `columns` in their text form; an absent or
    // null value is an empty cell.
    static XlsxTable fromRows(QString sheetName, const QStringList &columns, const QList<RowMap> &rows);

    // `cells` in header order; an empty text is an empty cell.
    void addRow(QStringList cells);

    const QStringList &header() const { return m_header; }
    const QList<QStringList> &rows() const { return m_rows; }

    // Column widths in character units: the longest line of the column's values and header,
    // with a little room, at most maxColumnWidth.
    QList<double> columnWidths() const;

    // The workbook file's bytes. Throws Error. Touches nothing shared, so it may run on a
    // worker thread while the window goes on.
    QByteArray toBytes() const;

private:
    QString m_sheetName;
    QStringList m_header;
    QList<QStringList> m_rows;
};
