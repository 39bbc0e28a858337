// The vCard writer's escaping: a value never breaks out of its property (no raw line break,
// no unescaped separator), and reading the escapes back gives the value, line breaks as line
// feeds. A list of contacts gives exactly one card each.
#include "core/formats/ContactFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

namespace {

QString text(FuzzedDataProvider &input, size_t maxBytes)
{
    const std::string bytes = input.ConsumeRandomLengthString(maxBytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The reader's side of vCard 4.0 value escaping.
std::optional<QString> unescaped(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u',' || c == u';' || c == u'\r' || c == u'\n')
            return std::nullopt; // would end the value or the line
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        const QChar next = value[i];
        if (next == u'\\' || next == u',' || next == u';')
            out += next;
        else if (next == u'n' || next == u'N')
            out += u'\n';
        else
            return std::nullopt;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString value = text(input, 256);
    QString expected = value;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (unescaped(contactfiles::vcardEscape(value)) != expected)
        std::abort();

    QList<RowMap> contacts;
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int c = 0; c < count; ++c) {
        RowMap contact = RowMap::object();
        for (const char *key : {"display_name", "email", "phone"})
            if (input.ConsumeBool())
                contact[key] = text(input, 32).toStdString();
        contacts.append(contact);
    }
    const QStringList lines = contactfiles::vcardText(contacts).split(u'\n');
    if (lines.isEmpty() || !lines.last().isEmpty())
        std::abort(); // every line ends with a line feed
    if (lines.count(QStringLiteral("BEGIN:VCARD")) != count
        || lines.count(QStringLiteral("END:VCARD")) != count)
        std::abort();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(QLatin1String("FN:")) || line.startsWith(QLatin1String("TEL:"))
            || line.startsWith(QLatin1String("EMAIL:"))) {
            if (!unescaped(line.mid(line.indexOf(u':') + 1)))
                std::abort();
        } else if (line != QLatin1String("BEGIN:VCARD") && line != QLatin1String("END:VCARD")
                   && line != QLatin1String("VERSION:4.0")) {
            std::abort();
        }
    }
    return 0;
}
