#include "core/formats/Csv.h"

#include <string>
#include <vector>

namespace csv {

Reader::Reader(QString text, QChar delimiter)
    : m_text(std::move(text))
    , m_delimiter(delimiter)
{
    m_finished = m_text.isEmpty();
}

QStringList texts(const Row &row)
{
    QStringList list;
    list.reserve(row.size());
    for (const Field &field : row)
        list.append(field.text);
    return list;
}

void Reader::endField()
{
    m_row.append(Field{m_field, m_fieldQuoted});
    m_field.clear();
    m_fieldQuoted = false;
}

void Reader::endRow()
{
    endField();
    m_rows.append(m_row);
    m_row.clear();
    m_rowStarted = false;
}

bool Reader::readSome(qsizetype maxChars)
{
    if (m_finished)
        return true;
    const qsizetype size = m_text.size();
    const qsizetype stop = std::min(size, m_position + std::max<qsizetype>(maxChars, 1));
    const QChar *data = m_text.constData();
    qsizetype i = m_position;
    while (i < stop) {
        const QChar c = data[i];
        m_rowStarted = true;
        if (m_inQuotes) {
            if (c == u'"') {
                if (i + 1 < size && data[i + 1] == u'"') {
                    m_field.append(u'"');
                    ++i;
                } else {
                    m_inQuotes = false;
                }
            } else {
                m_field.append(c);
            }
            ++i;
            continue;
        }
        if (c == u'"' && m_field.isEmpty() && !m_fieldQuoted) {
            m_inQuotes = true;
            m_fieldQuoted = true;
        } else if (c == m_delimiter) {
            endField();
        } else if (c == u'\n') {
            endRow();
        } else if (c == u'\r' && i + 1 < size && data[i + 1] == u'\n') {
            // Carriage return and line feed end a row as a line feed does (files saved on Windows).
            ++i;
            endRow();
        } else {
            m_field.append(c);
        }
        ++i;
    }
    m_position = i;
    if (m_position >= size) {
        // A line feed at the very end adds no row; anything read after the last one does.
        if (m_rowStarted)
            endRow();
        m_finished = true;
    }
    return m_finished;
}

QList<Row> Reader::takeRows()
{
    return std::exchange(m_rows, {});
}

QList<Row> parse(const QString &text, QChar delimiter)
{
    Reader reader(text, delimiter);
    while (!reader.readSome(1 << 20)) { }
    return reader.takeRows();
}

QString quoteField(const QString &value)
{
    // Spreadsheets in locales whose list separator is a semicolon, and tab-separated readers,
    // would split such a value into cells of their own that no formula guard has seen: in
    // quotes it stays one cell there too.
    const bool needsQuotes = value.contains(u',') || value.contains(u'"') || value.contains(u'\r')
        || value.contains(u'\n') || value.contains(u';') || value.contains(u'\t');
    if (!needsQuotes)
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString writeRows(const QList<Row> &rows)
{
    QString text;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            text += QStringLiteral("\r\n");
        const Row &row = rows[r];
        // Bare, a row of one empty field is an empty line, and a reader drops an empty last
        // line: quoted, it reads back as the row it is.
        const bool loneEmpty = row.size() == 1 && row.first().text.isEmpty();
        for (qsizetype f = 0; f < row.size(); ++f) {
            if (f > 0)
                text += u',';
            const Field &field = row[f];
            if (field.quoted || loneEmpty) {
                QString quoted = field.text;
                quoted.replace(u'"', QStringLiteral("\"\""));
                text += u'"' + quoted + u'"';
            } else {
                text += quoteField(field.text);
            }
        }
    }
    return text;
}

QString writeRows(const QList<QStringList> &rows)
{
    QList<Row> fields;
    fields.reserve(rows.size());
    for (const QStringList &row : rows) {
        Row &out = fields.emplace_back();
        out.reserve(row.size());
        for (const QString &text : row)
            out.append(Field{text, false});
    }
    return writeRows(fields);
}

namespace {

// Digits with spaces, dots, hyphens and parentheses: a plain number or a phone number.
bool isPlainNumber(QStringView text)
{
    bool digit = false;
    for (const QChar c : text) {
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if (c != u' ' && c != u'.' && c != u'-' && c != u'(' && c != u')')
            return false;
    }
    return digit;
}

QStringView withoutApostrophes(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size() && value[i] == u'\'')
        ++i;
    return value.mid(i);
}

} // namespace

bool startsLikeFormula(QStringView value)
{
    if (value.isEmpty())
        return false;
    const QChar first = value.front();
    if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r')
        return true;
    if (first == u'+' || first == u'-')
        return !isPlainNumber(value.mid(1));
    return false;
}

QString guardFormula(const QString &value)
{
    return startsLikeFormula(withoutApostrophes(value)) ? u'\'' + value : value;
}

QString unguardFormula(const QString &value)
{
    if (value.startsWith(u'\'') && startsLikeFormula(withoutApostrophes(value)))
        return value.mid(1);
    return value;
}

QString exportTable(const QStringList &columns, const QList<RowMap> &rows)
{
    QList<Row> table;
    table.reserve(rows.size() + 1);
    Row header;
    for (const QString &column : columns)
        header.append(Field{column, false});
    table.append(header);
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(columns.size()));
    for (const QString &column : columns)
        keys.push_back(column.toStdString());
    for (const RowMap &row : rows) {
        Row cells;
        cells.reserve(columns.size());
        for (const std::string &key : keys) {
            const bool present = row.is_object() && row.contains(key) && !row.at(key).is_null();
            if (!present) {
                cells.append(Field{QStringLiteral("null"), false});
                continue;
            }
            // Text that reads as the bare word null would come back as a missing value:
            // quoted, it stays the text it is.
            const QString value = guardFormula(textForm(row.at(key)));
            cells.append(Field{value, value.trimmed() == QLatin1String("null")});
        }
        table.append(cells);
    }
    return writeRows(table);
}

} // namespace csv
