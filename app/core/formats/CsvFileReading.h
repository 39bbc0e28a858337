#pragma once

#include "core/formats/ContactFiles.h"
#include "core/formats/Csv.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// How a picked contact CSV file is to be read: its encoding, its delimiter and what each of
// its columns fills. Spreadsheets save "CSV" in the system's code page and with the locale's
// list separator; this tells such a file from the plain UTF-8 comma file the import takes as
// it is, and preselects what the user is asked to confirm.

enum class TextEncoding {
    Utf8,
    Utf8WithBom,
    Utf16LeWithBom,
    Utf16BeWithBom,
    // Bytes that are not UTF-8: the code page spreadsheets use for Western European locales.
    // Every byte decodes, so this is a proposal to confirm, never a certainty.
    Windows1252,
};

struct CsvFileReading
{
    TextEncoding encoding = TextEncoding::Utf8;
    QString text; // the whole file decoded, without its byte-order mark
    QChar delimiter = u',';
    QStringList header; // the first row's cells as written
    QList<ContactField> fields; // what each header cell names, by position

    // False exactly when the import takes the file as it is: UTF-8 (with or without
    // byte-order mark), comma separated, and every header cell one the import reads.
    bool needsDecision() const;
    // Reads the header again with `delimiter` and preselects its fields.
    void setDelimiter(QChar delimiter);
    // Up to `count` rows from the start, the header included, read with the delimiter.
    QList<csv::Row> leadingRows(qsizetype count) const;
};

namespace csvfile {

// The delimiters a file may use, in the order a tie is decided: comma, semicolon, tab.
QList<QChar> delimiters();

// UTF-16 by its byte-order mark, else UTF-8 when every byte sequence is one, else
// Windows-1252; then the delimiter and the header's fields.
CsvFileReading read(const QByteArray &bytes);

// `bytes` as text in `encoding`, a byte-order mark left out; malformed sequences of a UTF
// become replacement characters.
QString decode(QByteArrayView bytes, TextEncoding encoding);
// Windows-1252: 0x80–0x9F through its table (0x80 is the euro sign), the other bytes as
// Latin-1; the five bytes the code page leaves undefined become the C1 controls of their value.
QString decodeWindows1252(QByteArrayView bytes);
// The delimiter that splits the header into the most columns that the first rows repeat,
// with quoted fields read as one; comma when none splits the header.
QChar detectDelimiter(const QString &text);

// "UTF-8", "UTF-8 with BOM", "UTF-16 LE", "UTF-16 BE", "Windows-1252".
QString encodingName(TextEncoding encoding);

} // namespace csvfile
