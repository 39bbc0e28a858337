#include "core/formats/ContactFiles.h"

#include "core/formats/Csv.h"

#include <optional>

namespace contactfiles {

QStringList exportColumns()
{
    return {QStringLiteral("id"),        QStringLiteral("display_name"), QStringLiteral("phone"),
            QStringLiteral("email"),     QStringLiteral("source"),       QStringLiteral("offers_opt_in"),
            QStringLiteral("origin_key")};
}

QString csvExportText(const QList<RowMap> &contacts)
{
    return csv::exportTable(exportColumns(), contacts);
}

QString vcardEscape(const QString &value)
{
    QString escaped = value;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u',', QStringLiteral("\\,"));
    escaped.replace(u';', QStringLiteral("\\;"));
    // A raw line break would end the property and leave the rest of the value as a line no
    // reader accepts; vCard writes it as backslash and n.
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    escaped.replace(u'\r', QStringLiteral("\\n"));
    escaped.replace(u'\n', QStringLiteral("\\n"));
    return escaped;
}

QString vcardText(const QList<RowMap> &contacts)
{
    QString text;
    for (const RowMap &contact : contacts) {
        text += QStringLiteral("BEGIN:VCARD\nVERSION:4.0\n");
        text += QStringLiteral("FN:") + vcardEscape(memberText(contact, "display_name")) + u'\n';
        if (hasValue(contact, "email"))
            text += QStringLiteral("EMAIL:") + vcardEscape(memberText(contact, "email")) + u'\n';
        if (hasValue(contact, "phone"))
            text += QStringLiteral("TEL:") + vcardEscape(memberText(contact, "phone")) + u'\n';
        text += QStringLiteral("END:VCARD\n");
    }
    return text;
}

namespace {

// A content line of at most 75 octets per physical line: each continuation starts with a
// space (which unfolding removes), and a cut never falls inside a multi-byte sequence.
void appendFolded(QByteArray &out, const QString &line)
{
    constexpr qsizetype maxOctets = 75;
    const QByteArray bytes = line.toUtf8();
    qsizetype start = 0;
    qsizetype room = maxOctets;
    while (bytes.size() - start > room) {
        qsizetype end = start + room;
        while ((static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        out += bytes.sliced(start, end - start);
        out += "\r\n ";
        start = end;
        room = maxOctets - 1;
    }
    out += bytes.sliced(start);
    out += "\r\n";
}

} // namespace

QByteArray vcard3Bytes(const QList<RowMap> &contacts)
{
    QByteArray bytes;
    for (const RowMap &contact : contacts) {
        const QString name = vcardEscape(memberText(contact, "display_name"));
        bytes += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        appendFolded(bytes, QStringLiteral("FN:") + name);
        // N is required in 3.0, and a display name cannot be told apart into family and given
        // names reliably ("Doe, Jane", "Dr Ada King", a shop's name): it stays whole, as the
        // family name, so a reader that shows N alone still shows all of it.
        appendFolded(bytes, QStringLiteral("N:") + name + QStringLiteral(";;;;"));
        if (hasValue(contact, "email"))
            appendFolded(bytes,
                         QStringLiteral("EMAIL;TYPE=INTERNET:") + vcardEscape(memberText(contact, "email")));
        if (hasValue(contact, "phone"))
            appendFolded(bytes,
                         QStringLiteral("TEL;TYPE=VOICE:") + vcardEscape(memberText(contact, "phone")));
        bytes += "END:VCARD\r\n";
    }
    return bytes;
}

QStringList headerNames(const csv::Row &headerRow)
{
    QStringList names;
    names.reserve(headerRow.size());
    for (const csv::Field &cell : headerRow)
        names.append(cell.text.toLower());
    return names;
}

RowMap csvContactRow(const QStringList &headerNames, const csv::Row &fields, const QString &orgId)
{
    const auto pick = [&](const QString &column) -> std::optional<QString> {
        const qsizetype index = headerNames.indexOf(column);
        if (index < 0 || index >= fields.size())
            return std::nullopt;
        const csv::Field &field = fields[index];
        if (!field.quoted && field.text.trimmed() == QLatin1String("null"))
            return std::nullopt;
        // The export's formula guard is the cell's first character, and the blanks after it
        // are the value's own (they made it look like a formula): a guarded value loses only
        // its trailing blanks, so that a guarded value of blanks (a lone carriage return)
        // reads as no value rather than as the guard. Other values are trimmed.
        QString value = csv::unguardFormula(field.text);
        if (value.size() != field.text.size()) {
            while (!value.isEmpty() && value.back().isSpace())
                value.chop(1);
        } else {
            value = value.trimmed();
        }
        if (value.isEmpty())
            return std::nullopt;
        return value;
    };

    RowMap row = RowMap::object();
    row["org_id"] = orgId.toStdString();
    row["source"] = "csv_import";
    std::optional<QString> name = pick(QStringLiteral("display_name"));
    if (!name)
        name = pick(QStringLiteral("name"));
    if (name)
        row["display_name"] = name->toStdString();
    if (const auto phone = pick(QStringLiteral("phone")))
        row["phone"] = phone->toStdString();
    if (const auto email = pick(QStringLiteral("email")))
        row["email"] = email->toStdString();
    return row;
}

} // namespace contactfiles
