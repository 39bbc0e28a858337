#include "core/formats/XlsxTable.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

namespace {

// Room beside the longest value, and the narrowest column, in character units.
constexpr double columnPadding = 2;
constexpr double minColumnWidth = 6;

// East Asian wide characters and emoji take two character cells in a spreadsheet's default font.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Character cells of the longest line of `text`.
int displayWidth(const QString &text)
{
    int longest = 0;
    int line = 0;
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n' || c == U'\r') {
            line = 0;
            continue;
        }
        line += isWide(c) ? 2 : 1;
        longest = std::max(longest, line);
    }
    return longest;
}

// The file format writes characters it cannot hold as "_xHHHH_", and a spreadsheet reads any such
// sequence back as that character: a value that happens to contain one gets its underscore
// written as "_x005F_", so that it reads back as written.
QString escapeUnderscores(const QString &value, const QRegularExpression &escapeLike)
{
    if (!value.contains(QStringLiteral("_x"), Qt::CaseInsensitive))
        return value;
    QString escaped = value;
    return escaped.replace(escapeLike, QStringLiteral("_x005F_"));
}

struct WorkbookCloser
{
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

QString libraryError(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

} // namespace

XlsxTable::XlsxTable(QString sheetName, QStringList header)
    : m_sheetName(std::move(sheetName))
    , m_header(std::move(header))
{
}

XlsxTable XlsxTable::fromRows(QString sheetName, const QStringList &columns, const QList<RowMap> &rows)
{
    XlsxTable table(std::move(sheetName), columns);
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(columns.size()));
    for (const QString &column : columns)
        keys.push_back(column.toStdString());
    table.m_rows.reserve(rows.size());
    for (const RowMap &row : rows) {
        QStringList cells;
        cells.reserve(columns.size());
        for (const std::string &key : keys)
            cells.append(hasValue(row, key.c_str()) ? textForm(row.at(key)) : QString());
        table.m_rows.append(std::move(cells));
    }
    return table;
}

void XlsxTable::addRow(QStringList cells)
{
    m_rows.append(std::move(cells));
}

QList<double> XlsxTable::columnWidths() const
{
    QList<int> longest(m_header.size(), 0);
    const auto measure = [&longest](const QStringList &cells) {
        for (qsizetype c = 0; c < std::min(cells.size(), longest.size()); ++c)
            longest[c] = std::max(longest[c], displayWidth(cells[c]));
    };
    measure(m_header);
    for (const QStringList &row : m_rows)
        measure(row);
    QList<double> widths;
    widths.reserve(longest.size());
    for (const int characters : std::as_const(longest))
        widths.append(std::clamp(characters + columnPadding, minColumnWidth, maxColumnWidth));
    return widths;
}

QByteArray XlsxTable::toBytes() const
{
    // The library writes to a file it opens by name; a temporary one stands in until the bytes
    // are read back, so the caller decides where they go (and writes them there in one step).
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kestrin_export_XXXXXX.xlsx"));
    if (!file.open())
        throw Error(
            QStringLiteral("Could not create a temporary file: %1").arg(file.errorString()).toStdString());
    file.close();
    const QByteArray path = QFile::encodeName(file.fileName());
    // Its own working files go to the same folder: the library's default on Windows is the
    // root of the drive, which users usually may not write to.
    const QByteArray tmpdir = QFile::encodeName(QDir::tempPath());

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = const_cast<char *>(tmpdir.constData());
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(path.constData(), &options));
    if (!workbook)
        throw Error(QStringLiteral("Could not start the workbook").toStdString());

    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), m_sheetName.toUtf8().constData());
    if (!sheet)
        throw Error(QStringLiteral("“%1” cannot name a sheet").arg(m_sheetName).toStdString());
    // "@" is the text number format: a value typed into these cells later stays text too.
    lxw_format *text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    lxw_format *heading = workbook_add_format(workbook.get());
    format_set_num_format(heading, "@");
    format_set_bold(heading);

    // Each underscore that starts an "_xHHHH_", also where two such sequences overlap.
    const QRegularExpression escapeLike(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    const auto write = [&](lxw_row_t row, const QStringList &cells, lxw_format *format) {
        for (qsizetype c = 0; c < std::min(cells.size(), m_header.size()); ++c) {
            const QByteArray value = escapeUnderscores(cells[c], escapeLike).toUtf8();
            const lxw_error error
                = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), value.constData(), format);
            if (error != LXW_NO_ERROR)
                throw Error(QStringLiteral("Row %1, column %2: %3")
                                .arg(row + 1)
                                .arg(m_header[c], libraryError(error))
                                .toStdString());
        }
    };
    write(0, m_header, heading);
    for (qsizetype r = 0; r < m_rows.size(); ++r)
        write(static_cast<lxw_row_t>(r + 1), m_rows[r], text);

    const QList<double> widths = columnWidths();
    for (qsizetype c = 0; c < widths.size(); ++c)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    // Digits in a text cell are what this file is for: no "number stored as text" marks.
    worksheet_ignore_errors(sheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, "A1:XFD1048576");

    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR)
        throw Error(
            QStringLiteral("Could not store the workbook: %1").arg(libraryError(closed)).toStdString());

    QFile written(file.fileName());
    if (!written.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Could not read the workbook back: %1").arg(written.errorString()).toStdString());
    return written.readAll();
}
