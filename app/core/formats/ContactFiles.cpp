#include "core/formats/ContactFiles.h"

#include "core/formats/Csv.h"

#include <optional>

using namespace Qt::StringLiterals;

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

bool readsHeaderName(const QString &headerName)
{
    return headerName == QLatin1String("display_name") || headerName == QLatin1String("name")
        || headerName == QLatin1String("phone") || headerName == QLatin1String("email");
}

namespace {

// Lower-case letters and digits only, accents taken off: "E-Mail-Adresse" and "email adresse"
// are both "emailadresse", "Téléphone" is "telephone".
QString headerKey(const QString &header)
{
    const QString decomposed = header.normalized(QString::NormalizationForm_KD);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.isLetterOrNumber())
            key.append(c.toLower());
    }
    return key;
}

struct HeaderSynonyms
{
    ContactField field;
    QStringList keys;
};

const QList<HeaderSynonyms> &headerSynonyms()
{
    // English, French, German, Spanish, Italian, Dutch and Polish spreadsheets, and the
    // exports of common address books ("E-mail 1 - Value", "Mobile Phone").
    static const QList<HeaderSynonyms> synonyms{
        {ContactField::DisplayName,
         {u"displayname"_s, u"name"_s, u"fullname"_s, u"contactname"_s, u"contact"_s, u"nom"_s,
          u"nomcomplet"_s, u"nombre"_s, u"nombrecompleto"_s, u"nome"_s, u"nomecompleto"_s, u"naam"_s,
          u"volledigenaam"_s, u"vollstandigername"_s, u"imieinazwisko"_s}},
        {ContactField::Phone,
         {u"phone"_s,
          u"phonenumber"_s,
          u"phoneno"_s,
          u"phone1value"_s,
          u"tel"_s,
          u"telephone"_s,
          u"telephonenumber"_s,
          u"numerodetelephone"_s,
          u"telefon"_s,
          u"telefonnummer"_s,
          u"telefono"_s,
          u"telefoon"_s,
          u"mobile"_s,
          u"mobilephone"_s,
          u"mobilenumber"_s,
          u"mobil"_s,
          u"mobiltelefon"_s,
          u"handy"_s,
          u"cell"_s,
          u"cellphone"_s,
          u"portable"_s,
          u"gsm"_s,
          u"cellulare"_s,
          u"movil"_s}},
        {ContactField::Email,
         {u"email"_s, u"emailaddress"_s, u"email1value"_s, u"mail"_s, u"courriel"_s, u"adresseemail"_s,
          u"adressemail"_s, u"adressecourriel"_s, u"emailadresse"_s, u"mailadresse"_s, u"correo"_s,
          u"correoelectronico"_s, u"posta"_s, u"postaelettronica"_s, u"adresemail"_s}},
    };
    return synonyms;
}

// The value of one cell as the import takes it, or none.
std::optional<QString> cellValue(const csv::Field &field)
{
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
}

RowMap contactRow(const QString &orgId, const std::optional<QString> &name,
                  const std::optional<QString> &phone, const std::optional<QString> &email)
{
    RowMap row = RowMap::object();
    row["org_id"] = orgId.toStdString();
    row["source"] = "csv_import";
    if (name)
        row["display_name"] = name->toStdString();
    if (phone)
        row["phone"] = phone->toStdString();
    if (email)
        row["email"] = email->toStdString();
    return row;
}

} // namespace

ContactField fieldForHeader(const QString &header)
{
    const QString key = headerKey(header);
    for (const HeaderSynonyms &entry : headerSynonyms()) {
        if (entry.keys.contains(key))
            return entry.field;
    }
    return ContactField::Ignore;
}

QString fieldName(ContactField field)
{
    switch (field) {
    case ContactField::DisplayName:
        return QStringLiteral("display_name");
    case ContactField::Phone:
        return QStringLiteral("phone");
    case ContactField::Email:
        return QStringLiteral("email");
    case ContactField::Ignore:
        break;
    }
    return QStringLiteral("ignore");
}

RowMap mappedContactRow(const QList<ContactField> &fields, const csv::Row &row, const QString &orgId)
{
    const auto pick = [&](ContactField wanted) -> std::optional<QString> {
        for (qsizetype i = 0; i < fields.size() && i < row.size(); ++i) {
            if (fields[i] != wanted)
                continue;
            if (auto value = cellValue(row[i]))
                return value;
        }
        return std::nullopt;
    };
    return contactRow(orgId, pick(ContactField::DisplayName), pick(ContactField::Phone),
                      pick(ContactField::Email));
}

RowMap csvContactRow(const QStringList &headerNames, const csv::Row &fields, const QString &orgId)
{
    const auto pick = [&](const QString &column) -> std::optional<QString> {
        const qsizetype index = headerNames.indexOf(column);
        if (index < 0 || index >= fields.size())
            return std::nullopt;
        return cellValue(fields[index]);
    };

    std::optional<QString> name = pick(QStringLiteral("display_name"));
    if (!name)
        name = pick(QStringLiteral("name"));
    return contactRow(orgId, name, pick(QStringLiteral("phone")), pick(QStringLiteral("email")));
}

} // namespace contactfiles
