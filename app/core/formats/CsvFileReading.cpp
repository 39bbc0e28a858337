/*
 * Turns the raw bytes of a CSV file into text, a delimiter and a guessed field for each column.
 * read() settles the encoding first, then picks the delimiter from the decoded text, and
 * setDelimiter() derives the header and the column mapping from both. The decoded text stays in
 * the reading, so another delimiter can be tried or leading rows fetched without the bytes.
 * Parsing goes through csv::Reader and stops soon after the rows wanted.
 */
#include "core/formats/CsvFileReading.h"

#include <QStringDecoder>

#include <array>

namespace {

// Enough rows to see whether a delimiter splits them as it splits the header.
constexpr qsizetype sampleRows = 21;

QList<csv::Row> rowsFromStart(const QString &text, QChar delimiter, qsizetype count)
{
    // Read a slice at a time, so a large file is read only as far as the rows wanted; a quoted
    // field that runs on is read whole.
    csv::Reader reader(text, delimiter);
    QList<csv::Row> rows;
    while (rows.size() < count) {
        const bool done = reader.readSome(4096);
        // takeRows() empties the reader, so each slice adds only its new rows. Empty text is
        // finished from the start and gives an empty list.
        rows += reader.takeRows();
        if (done)
            break;
    }
    // One slice of 4096 characters can complete more rows than were asked for.
    if (rows.size() > count)
        rows.resize(count);
    return rows;
}

bool startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < static_cast<qsizetype>(prefix.size()))
        return false;
    qsizetype i = 0;
    for (const unsigned char byte : prefix) {
        if (static_cast<unsigned char>(bytes[i++]) != byte)
            return false;
    }
    return true;
}

QString decodeUtf(QByteArrayView bytes, QStringConverter::Encoding encoding, bool *malformed = nullptr)
{
    // Without ConvertInitialBom the decoder leaves out a leading byte-order mark.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // decode() converts lazily: the work happens on assignment to a QString, so hasError() has to
    // be asked after this line. Being stateless, the decoder also counts a sequence cut off at the
    // end as an error.
    QString text = decoder.decode(bytes);
    if (malformed)
        *malformed = decoder.hasError();
    return text;
}

} // namespace

bool CsvFileReading::needsDecision() const
{
    if (encoding != TextEncoding::Utf8 && encoding != TextEncoding::Utf8WithBom)
        return true;
    if (delimiter != u',')
        return true;
    // Cells are lower-cased but not trimmed: "Name,Phone" needs no decision, while "Name,Id" or a
    // name with a leading blank does.
    for (const QString &cell : header) {
        if (!contactfiles::readsHeaderName(cell.toLower()))
            return true;
    }
    return false;
}

// Needs text to be set already. The header and fields are rebuilt together, so fields[i] stays the
// mapping of column i, and any mapping chosen before is replaced.
void CsvFileReading::setDelimiter(QChar newDelimiter)
{
    delimiter = newDelimiter;
    const QList<csv::Row> first = rowsFromStart(text, delimiter, 1);
    header = first.isEmpty() ? QStringList() : csv::texts(first.first());
    fields.clear();
    fields.reserve(header.size());
    for (const QString &cell : std::as_const(header))
        fields.append(contactfiles::fieldForHeader(cell));
}

QList<csv::Row> CsvFileReading::leadingRows(qsizetype count) const
{
    return rowsFromStart(text, delimiter, count);
}

namespace csvfile {

QList<QChar> delimiters()
{
    return {u',', u';', u'\t'};
}

CsvFileReading read(const QByteArray &bytes)
{
    CsvFileReading reading;
    if (startsWith(bytes, {0xFF, 0xFE})) {
        reading.encoding = TextEncoding::Utf16LeWithBom;
        reading.text = decodeUtf(bytes, QStringConverter::Utf16LE);
    } else if (startsWith(bytes, {0xFE, 0xFF})) {
        reading.encoding = TextEncoding::Utf16BeWithBom;
        reading.text = decodeUtf(bytes, QStringConverter::Utf16BE);
    } else {
        bool malformed = false;
        reading.text = decodeUtf(bytes, QStringConverter::Utf8, &malformed);
        // Windows-1252 gives a character for every byte and so cannot fail; it is tried only once
        // UTF-8 has been ruled out.
        if (malformed) {
            reading.encoding = TextEncoding::Windows1252;
            reading.text = decodeWindows1252(bytes);
        } else {
            reading.encoding
                = startsWith(bytes, {0xEF, 0xBB, 0xBF}) ? TextEncoding::Utf8WithBom : TextEncoding::Utf8;
        }
    }
    reading.setDelimiter(detectDelimiter(reading.text));
    return reading;
}

QString decode(QByteArrayView bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Windows1252:
        return decodeWindows1252(bytes);
    case TextEncoding::Utf16LeWithBom:
        return decodeUtf(bytes, QStringConverter::Utf16LE);
    case TextEncoding::Utf16BeWithBom:
        return decodeUtf(bytes, QStringConverter::Utf16BE);
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom:
        break;
    }
    return decodeUtf(bytes, QStringConverter::Utf8);
}

// One byte gives one character, so the length is known beforehand. Byte 0x80 takes table entry 0,
// 0x20AC; 0xE9 lies outside the table's range and keeps its own value.
QString decodeWindows1252(QByteArrayView bytes)
{
    // Where the code page differs from Latin-1.
    static constexpr std::array<char16_t, 32> from0x80{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        *out++ = (value >= 0x80 && value < 0xA0) ? QChar(from0x80[value - 0x80]) : QChar(char16_t{value});
    }
    return text;
}

QChar detectDelimiter(const QString &text)
{
    QChar best = u',';
    // Below any real count, so a header with no rows after it (0 repeats) can still win.
    qsizetype bestRepeats = -1;
    qsizetype bestColumns = 1;
    for (const QChar delimiter : delimiters()) {
        const QList<csv::Row> rows = rowsFromStart(text, delimiter, sampleRows);
        // A delimiter that leaves the header in one piece is no candidate; if none splits it, the
        // comma stands. For "name;phone" followed by "A;1" and "B;2", the comma is skipped here
        // and the semicolon wins with 2 repeats.
        if (rows.isEmpty() || rows.first().size() < 2)
            continue;
        const qsizetype columns = rows.first().size();
        qsizetype repeats = 0;
        for (qsizetype i = 1; i < rows.size(); ++i) {
            if (rows[i].size() == columns)
                ++repeats;
        }
        // Rows that split as the header does weigh first; a header alone decides by its columns.
        if (repeats > bestRepeats || (repeats == bestRepeats && columns > bestColumns)) {
            best = delimiter;
            bestRepeats = repeats;
            bestColumns = columns;
        }
    }
    return best;
}

QString encodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Utf8WithBom:
        return QStringLiteral("UTF-8 with BOM");
    case TextEncoding::Utf16LeWithBom:
        return QStringLiteral("UTF-16 LE");
    case TextEncoding::Utf16BeWithBom:
        return QStringLiteral("UTF-16 BE");
    case TextEncoding::Windows1252:
        break;
    }
    return QStringLiteral("Windows-1252");
}

} // namespace csvfile
