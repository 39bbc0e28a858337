#pragma once

#include "core/formats/JsonText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The CSV dialect of contact files: comma separated, fields optionally in double quotes (a
// doubled quote inside stands for one), rows ended by a line feed or by carriage return and
// line feed. Every field stays the text it is: nothing is read as a number. Reading also takes
// another delimiter (a semicolon or a tab, as spreadsheets in many locales save) in the same
// dialect.
namespace csv {

// One field as read, and whether it began with a double quote: a reader can then tell the
// bare word null (written for a missing value) from the quoted text "null".
struct Field
{
    QString text;
    bool quoted = false;

    bool operator==(const Field &) const = default;
};
using Row = QList<Field>;

// The texts of a row's fields.
QStringList texts(const Row &row);

// Reads a whole text a slice at a time, so that a large file can be parsed between turns of
// the event loop.
class Reader
{
public:
    explicit Reader(QString text, QChar delimiter = u',');

    // Reads up to `maxChars` more characters; returns true once the whole text has been read.
    bool readSome(qsizetype maxChars);
    bool atEnd() const { return m_finished; }
    // Progress through the text, 0 to size.
    qsizetype position() const { return m_position; }
    qsizetype size() const { return m_text.size(); }

    QList<Row> takeRows();

private:
    void endField();
    void endRow();

    QString m_text;
    QChar m_delimiter;
    qsizetype m_position = 0;
    QList<Row> m_rows;
    Row m_row;
    QString m_field;
    bool m_fieldQuoted = false;
    bool m_inQuotes = false;
    bool m_rowStarted = false; // characters were read since the last row ended
    bool m_finished = false;
};

QList<Row> parse(const QString &text, QChar delimiter = u',');

// Writing: a field that holds a comma, a double quote, a carriage return, a line feed, a
// semicolon or a tab is put in double quotes with its quotes doubled; rows are joined by carriage return and
// line feed, with no line break after the last one. A row of one empty field is written as "" (an empty line
// at the end would read as no row). A Field marked quoted is always put in quotes.
QString quoteField(const QString &value);
QString writeRows(const QList<QStringList> &rows);
QString writeRows(const QList<Row> &rows);

// Spreadsheets run a cell that starts like a formula. `guardFormula` prefixes such a value
// (and a value whose leading apostrophes hide one) with an apostrophe; `unguardFormula` removes
// exactly that apostrophe again, so a guarded file reads back to the values written.
bool startsLikeFormula(QStringView value);
QString guardFormula(const QString &value);
QString unguardFormula(const QString &value);

// The table of a file export (contacts, share audit): the header of `columns`, then one row per
// backend row holding those columns' text forms (a bare null where a value is missing; text
// that reads as null is quoted so it does not come back missing). Values come from other
// people's devices and forms, so every cell is guarded against spreadsheet formulas.
QString exportTable(const QStringList &columns, const QList<RowMap> &rows);

} // namespace csv
