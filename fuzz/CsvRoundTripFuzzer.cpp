// Export then import: rows of any fields written as CSV read back as the same rows, and a
// contact exported by the console imports as the same name, phone and e-mail (the import trims
// values and drops blank ones, and removes the apostrophe that guards formulas).
#include "core/formats/ContactFiles.h"
#include "core/formats/Csv.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

namespace {

QString text(FuzzedDataProvider &input, size_t maxBytes)
{
    const std::string bytes = input.ConsumeRandomLengthString(maxBytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What the import makes of an exported value: blanks around it dropped, except the leading
// blanks that made it look like a formula (the export guards those with an apostrophe, which
// the import removes again); a value of blanks is no value.
std::optional<QString> imported(const QString &value)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    if (csv::guardFormula(value) == value)
        return value.trimmed();
    QString kept = value;
    while (kept.back().isSpace())
        kept.chop(1);
    return kept;
}

QList<QStringList> rowTexts(const QList<csv::Row> &rows)
{
    QList<QStringList> texts;
    for (const csv::Row &row : rows)
        texts.append(csv::texts(row));
    return texts;
}

std::optional<QString> member(const RowMap &row, const char *key)
{
    return hasValue(row, key) ? std::optional(memberText(row, key)) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);

    // The CSV layer: any table.
    QList<QStringList> rows;
    const int rowCount = input.ConsumeIntegralInRange(0, 6);
    for (int r = 0; r < rowCount; ++r) {
        QStringList row;
        const int fields = input.ConsumeIntegralInRange(1, 5);
        for (int f = 0; f < fields; ++f)
            row.append(text(input, 24));
        rows.append(row);
    }
    if (rowTexts(csv::parse(csv::writeRows(rows))) != rows)
        std::abort();

    // The contact export read by the contact import.
    QList<RowMap> contacts;
    const int contactCount = input.ConsumeIntegralInRange(0, 4);
    for (int c = 0; c < contactCount; ++c) {
        RowMap contact = RowMap::object();
        contact["id"] = text(input, 12).toStdString();
        contact["display_name"] = text(input, 24).toStdString();
        contact["phone"] = text(input, 24).toStdString();
        contact["email"] = text(input, 24).toStdString();
        contact["source"] = "kiosk";
        contact["offers_opt_in"] = input.ConsumeBool();
        contact["origin_key"] = text(input, 12).toStdString();
        contacts.append(contact);
    }
    const QList<csv::Row> table = csv::parse(contactfiles::csvExportText(contacts));
    if (table.size() != contacts.size() + 1)
        std::abort();
    const QStringList header = contactfiles::headerNames(table.first());
    for (qsizetype c = 0; c < contacts.size(); ++c) {
        const RowMap row = contactfiles::csvContactRow(header, table[c + 1], QStringLiteral("org"));
        for (const char *key : {"display_name", "phone", "email"})
            if (member(row, key) != imported(memberText(contacts[c], key)))
                std::abort();
    }
    return 0;
}
