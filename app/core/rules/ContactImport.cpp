/*
 * Checks a contact file before import and words the results for the user. check() sorts each line
 * after the header into new, repeated within the file, or refused; markExisting() then turns new
 * rows into existing ones by matches passed in, so the counts in dryRunLine() depend on whether it
 * has run. errorFileText() works from the raw rows kept in the check and gives refused lines back
 * with a reason.
 */
#include "core/rules/ContactImport.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

qsizetype ImportCheck::count(ImportRow::Kind kind) const
{
    return std::count_if(rows.cbegin(), rows.cend(),
                         [kind](const ImportRow &row) { return row.kind == kind; });
}

namespace contactimport {

namespace {

// A column that is absent or not a string gives an empty text, so check() treats both as missing.
QString textOf(const RowMap &row, const char *column)
{
    const auto value = row.find(column);
    return value != row.end() && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                    : QString();
}

// One @ with something on each side, no blanks, and a dot in the domain: what a mail server
// would at least need. Anything finer is the mail server's to refuse.
bool looksLikeAddress(const QString &email)
{
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return address.match(email).hasMatch();
}

} // namespace

QString normalEmail(const QString &email)
{
    return email.trimmed().toLower();
}

// Reduces a number to its ASCII digits and a leading plus, for comparison: "+49 (30) 12-34"
// becomes "+49301234", while "030 1234" becomes "0301234" and so doesn't match it.
QString normalPhone(const QString &phone)
{
    QString digits;
    for (const QChar c : phone) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    // Without this a lone "+" would count as a phone and make unrelated rows repeats of each
    // other.
    if (digits.isEmpty())
        return digits;
    return phone.trimmed().startsWith(u'+') ? u'+' + digits : digits;
}

ImportCheck check(const QList<csv::Row> &rows, const QList<ContactField> &fields)
{
    ImportCheck result;
    if (rows.isEmpty())
        return result;
    result.fileRows = rows;
    result.header = csv::texts(rows.first());
    QHash<QString, qsizetype> byEmail;
    QHash<QString, qsizetype> byPhone;
    for (qsizetype line = 1; line < rows.size(); ++line) {
        const RowMap contact = contactfiles::mappedContactRow(fields, rows[line], QString());
        ImportRow row;
        row.line = line;
        row.displayName = textOf(contact, "display_name");
        row.phone = textOf(contact, "phone");
        row.email = textOf(contact, "email");
        if (row.displayName.isEmpty() && row.phone.isEmpty() && row.email.isEmpty()) {
            row.kind = ImportRow::Kind::Refused;
            row.error = QStringLiteral("No name, phone or e-mail");
        } else if (!row.email.isEmpty() && !looksLikeAddress(row.email)) {
            row.kind = ImportRow::Kind::Refused;
            row.error = QStringLiteral("E-mail is not an address");
        } else {
            const QString email = normalEmail(row.email);
            const QString phone = normalPhone(row.phone);
            // E-mail decides before phone: a row whose e-mail matches row 0 and whose phone
            // matches row 1 points at row 0.
            const qsizetype earlier = !email.isEmpty() && byEmail.contains(email) ? byEmail.value(email)
                : !phone.isEmpty() && byPhone.contains(phone)                     ? byPhone.value(phone)
                                                                                  : -1;
            if (earlier >= 0) {
                row.kind = ImportRow::Kind::InFile;
                row.earlier = earlier;
            }
            // Later repeats point at the first row that had the value.
            const qsizetype index = result.rows.size();
            // A repeat also registers its own new values under the first row: if row 1 shares row
            // 0's e-mail and adds a phone, row 2 with just that phone points at row 0.
            if (!email.isEmpty() && !byEmail.contains(email))
                byEmail.insert(email, earlier >= 0 ? earlier : index);
            if (!phone.isEmpty() && !byPhone.contains(phone))
                byPhone.insert(phone, earlier >= 0 ? earlier : index);
        }
        result.rows.append(std::move(row));
    }
    return result;
}

void markExisting(ImportCheck &check, const QHash<qsizetype, QString> &matches)
{
    for (auto match = matches.cbegin(); match != matches.cend(); ++match) {
        // Keys are positions in check.rows, not file lines; a key out of range is ignored.
        if (match.key() < 0 || match.key() >= check.rows.size())
            continue;
        ImportRow &row = check.rows[match.key()];
        // Refused rows and repeats within the file keep their kind, even when a match is given for
        // them.
        if (row.kind != ImportRow::Kind::New)
            continue;
        row.kind = ImportRow::Kind::Existing;
        row.contactId = match.value();
    }
}

QString choiceName(DuplicateChoice choice)
{
    switch (choice) {
    case DuplicateChoice::Fill:
        return QStringLiteral("fill empty fields");
    case DuplicateChoice::Create:
        return QStringLiteral("create anyway");
    case DuplicateChoice::Skip:
        break;
    }
    return QStringLiteral("skip");
}

QString dryRunLine(const ImportCheck &check, DuplicateChoice choice, const QLocale &locale)
{
    return QStringLiteral("%1 new · %2 duplicates (%3) · %4 rows with errors")
        .arg(locale.toString(check.count(ImportRow::Kind::New)), locale.toString(check.duplicates()),
             choiceName(choice), locale.toString(check.count(ImportRow::Kind::Refused)));
}

QString errorFileText(const ImportCheck &check, const QList<RefusedRow> &refused)
{
    QList<QStringList> table;
    QStringList header;
    for (const QString &cell : check.header)
        header.append(csv::guardFormula(cell));
    header.append(QStringLiteral("error"));
    table.append(header);
    for (const RefusedRow &row : refused) {
        QStringList cells;
        if (row.line > 0 && row.line < check.fileRows.size()) {
            for (const csv::Field &field : check.fileRows[row.line])
                cells.append(csv::guardFormula(field.text));
        }
        // Short rows are padded so that the reason stays in the "error" column.
        while (cells.size() < check.header.size())
            cells.append(QString());
        cells.append(csv::guardFormula(row.error));
        table.append(cells);
    }
    return csv::writeRows(table);
}

QString undoneText(qint64 removed, qint64 kept, const QLocale &locale)
{
    // The locale formats the counts, so 1234 reads "1,234" in US English.
    return QStringLiteral("Undone: %1 removed, %2 kept because they changed since")
        .arg(locale.toString(removed), locale.toString(kept));
}

} // namespace contactimport
