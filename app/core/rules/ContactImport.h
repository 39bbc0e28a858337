#pragma once

#include "core/formats/ContactFiles.h"
#include "core/formats/Csv.h"
#include "core/formats/JsonText.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// The rules of a checked contact import, apart from the backend: which rows a file gives, which
// of them are refused and why, which repeat an earlier row of the same file, and the texts that
// sum a check up. The backend adds which rows match a contact the organisation already has.

// What to do with a row that matches an existing contact or an earlier row of the file.
enum class DuplicateChoice {
    Skip, // write nothing for it
    Fill, // fill the empty fields of the contact it matches
    Create, // create a contact anyway
};

// One data row of a checked file.
struct ImportRow
{
    enum class Kind {
        New, // a contact to create
        Existing, // matches contactId, a contact of the organisation
        InFile, // matches the earlier row `earlier` of the file
        Refused, // breaks a rule: `error` says which
    };
    Kind kind = Kind::New;
    qsizetype line = 0; // index among the file's rows, the header being 0
    QString displayName;
    QString phone;
    QString email;
    QString error; // Refused: the reason
    QString contactId; // Existing
    qsizetype earlier = -1; // InFile: index into the check's rows
};

// A checked file: its header and rows as read, and what each data row will do.
struct ImportCheck
{
    QStringList header;
    QList<csv::Row> fileRows; // header first, as read
    QList<ImportRow> rows; // one per data row, in file order

    qsizetype count(ImportRow::Kind kind) const;
    qsizetype duplicates() const { return count(ImportRow::Kind::Existing) + count(ImportRow::Kind::InFile); }
};

// A row refused while importing, with the backend's or the rule's reason.
struct RefusedRow
{
    qsizetype line = 0;
    QString error;
};

namespace contactimport {

// The forms duplicates compare in (the backend's match uses the same): e-mail trimmed and
// lower-case; phone as its digits, with a leading + kept. Empty when nothing is left.
QString normalEmail(const QString &email);
QString normalPhone(const QString &phone);

// The data rows of `rows` (header first) with the columns mapped by `fields`: refused where a
// rule is broken (nothing to write, an e-mail that is no address), otherwise new, or a repeat
// of an earlier row of the file by normalised e-mail or phone. Rows that match an existing
// contact are marked by markExisting().
ImportCheck check(const QList<csv::Row> &rows, const QList<ContactField> &fields);

// Marks the rows the backend matched: `matches` maps an index into check.rows to the contact.
// A row that repeats an earlier one of the file stays a repeat of it.
void markExisting(ImportCheck &check, const QHash<qsizetype, QString> &matches);

// "1,204 new · 37 duplicates (skip) · 3 rows with errors", numbers in `locale`'s grouping.
QString dryRunLine(const ImportCheck &check, DuplicateChoice choice, const QLocale &locale);
// "skip", "fill empty fields", "create anyway".
QString choiceName(DuplicateChoice choice);

// The refused rows as a CSV to fix and import again: the file's header plus "error", then each
// refused row's original fields plus its reason. Cells are guarded against spreadsheet formulas.
QString errorFileText(const ImportCheck &check, const QList<RefusedRow> &refused);

// "Undone: 1,180 removed, 24 kept because they changed since".
QString undoneText(qint64 removed, qint64 kept, const QLocale &locale);

} // namespace contactimport
