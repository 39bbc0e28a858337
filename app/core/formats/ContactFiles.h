#pragma once

#include "core/formats/Csv.h"
#include "core/formats/JsonText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The contact fields a column of an imported CSV can fill.
enum class ContactField { Ignore, DisplayName, Phone, Email };

// What the contact files hold: the CSV export table, the vCard 4.0 and 3.0 exports and the
// contact row that one row of an imported CSV gives.
namespace contactfiles {

// id, display_name, phone, email, source, offers_opt_in, origin_key
QStringList exportColumns();

// The export table as CSV text: header row, one row per contact, values guarded against
// spreadsheet formulas.
QString csvExportText(const QList<RowMap> &contacts);

// vCard property value escaping: backslash, then comma, then semicolon; line breaks as \n.
QString vcardEscape(const QString &value);
// One BEGIN:VCARD … END:VCARD card per contact; every line ends with a line feed.
QString vcardText(const QList<RowMap> &contacts);
// The same cards as vCard 3.0, for phones and address books that read 4.0 poorly: N beside
// FN, EMAIL;TYPE=INTERNET and TEL;TYPE=VOICE, values escaped as vcardEscape() does (readers
// unescape every value, and take an unescaped comma in TEL as a list separator), lines ended by
// carriage return and line feed and folded at 75 octets without splitting a UTF-8 sequence.
// UTF-8 bytes.
QByteArray vcard3Bytes(const QList<RowMap> &contacts);

// An imported CSV's header names: each cell lower-cased, not trimmed.
QStringList headerNames(const csv::Row &headerRow);
// True for the header names csvContactRow() reads: display_name, name, phone and email.
bool readsHeaderName(const QString &headerName);

// The field a header names, whatever the spreadsheet or its language called it: case, accents,
// blanks and punctuation are ignored, and common synonyms count ("E-mail", "Email address",
// "Mobile", "Phone number", "Full name", "Nom", "Téléphone", "Courriel" …). Ignore otherwise.
ContactField fieldForHeader(const QString &header);
// "display_name", "phone", "email" or "ignore".
QString fieldName(ContactField field);

// The contact row of one imported data row: org_id, source "csv_import", then display_name
// (or name), phone and email where the row has a value for them. A field that is empty after
// trimming, or the bare word null (how the export writes a missing value), has none; a quoted
// "null" is the text.
RowMap csvContactRow(const QStringList &headerNames, const csv::Row &fields, const QString &orgId);
// The same contact row with the columns mapped by position (`fields[i]` is what column i
// fills): values are read as csvContactRow() reads them, and where several columns fill one
// field the first with a value wins.
RowMap mappedContactRow(const QList<ContactField> &fields, const csv::Row &row, const QString &orgId);

} // namespace contactfiles
