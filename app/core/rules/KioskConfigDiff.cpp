/*
 * Compares two kiosk configurations and lists the fields that read differently. differences()
 * brings both to objects, flattens them into path and value pairs, and matches the pairs by path.
 * Values are compared as the texts valueText() makes of them, not as JSON, so two values that read
 * alike are no change. fieldName() then puts the path into words.
 */
#include "core/rules/KioskConfigDiff.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace kioskconfigdiff {

namespace {

const QString absent = QStringLiteral("—");

// Keys of the document ("profile/company_name", "requests/0/prompt") with their values.
using Flat = QList<std::pair<QString, Json>>;

// Walks the document depth first and appends one entry per leaf, so `out` keeps the document's
// order. An object without keys leaves no entry, while an empty list is a leaf and does leave one.
void flatten(const Json &value, const QString &path, Flat &out)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            flatten(it.value(), path.isEmpty() ? key : path + QLatin1Char('/') + key, out);
        }
        return;
    }
    // Lists of objects (the guest questions) are compared item by item; lists of plain values
    // (the fields a question asks for) as one value.
    if (value.is_array() && !value.empty() && value.front().is_object()) {
        // The position becomes part of the path, so items are matched by place: a question
        // inserted at the front shows up as changes in the ones after it.
        for (std::size_t index = 0; index < value.size(); ++index)
            flatten(value.at(index), path + QLatin1Char('/') + QString::number(index), out);
        return;
    }
    out.append({path, value});
}

Json asObject(const Json &document)
{
    if (document.is_object())
        return document;
    if (document.is_string()) {
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
        // so ends up as the empty object below.
        Json parsed = Json::parse(document.get<std::string>(), nullptr, false);
        if (parsed.is_object())
            return parsed;
    }
    return Json::object();
}

// Generated anew at every build: a difference there says nothing about what the kiosk shows.
bool generated(const QString &path)
{
    return path == u"offer/offer_id" || path == u"offer/created_at_ms";
}

QString fieldName(const QString &path)
{
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("profile/display_name"), QStringLiteral("Venue / display name")},
        {QStringLiteral("profile/company_name"), QStringLiteral("Company")},
        {QStringLiteral("profile/phone"), QStringLiteral("Phone")},
        {QStringLiteral("profile/email"), QStringLiteral("Email")},
        {QStringLiteral("profile/website"), QStringLiteral("Website")},
        {QStringLiteral("purpose/prompt"), QStringLiteral("Purpose gate")},
        {QStringLiteral("mode"), QStringLiteral("Mode")},
        {QStringLiteral("card_kind"), QStringLiteral("Card kind")},
        {QStringLiteral("offer/body"), QStringLiteral("Offer body")},
        {QStringLiteral("offer/expires_at_ms"), QStringLiteral("Offer expires")},
        {QStringLiteral("offer/allow_reshare"), QStringLiteral("Offer may be reshared")},
        {QStringLiteral("kiosk_id"), QStringLiteral("Kiosk id")},
        {QStringLiteral("card_id"), QStringLiteral("Card id")},
        {QStringLiteral("broadcast"), QStringLiteral("Broadcast")},
    };
    // Exact paths come first; what is not in the table is named by its shape below.
    for (const auto &[key, name] : names) {
        if (key == path)
            return name;
    }
    // "requests/0/prompt" is what the form calls "Guest question 1"; its other keys are named
    // after it.
    const QStringList parts = path.split(QLatin1Char('/'));
    bool isIndex = false;
    // toInt() sets isIndex, so a middle part that is no number leaves it false and the path is
    // named by its parts.
    const int index = parts.size() == 3 ? parts.at(1).toInt(&isIndex) : -1;
    if (parts.first() == u"requests" && isIndex) {
        // Positions count from 0 and the names from 1: "requests/0/prompt" reads "Guest question
        // 1", and a key "x" beside it reads "Guest question 1 · x".
        const QString question = QStringLiteral("Guest question ") + QString::number(index + 1);
        return parts.at(2) == u"prompt" ? question : question + QStringLiteral(" · ") + parts.at(2);
    }
    return parts.join(QStringLiteral(" · "));
}

QString valueText(const QString &path, const Json &value)
{
    // A null reads the same as a missing field, so going from one to the other is no change.
    if (value.is_null())
        return absent;
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("yes") : QStringLiteral("no");
    if (path == u"offer/expires_at_ms" && value.is_number_integer()) {
        // Cut to the UTC day: 0 and 86,399,999 ms both read 1970-01-01 and are equal, while
        // 86,400,000 reads 1970-01-02. UTC keeps the result the same in every time zone.
        return QDateTime::fromMSecsSinceEpoch(value.get<qint64>(), QTimeZone::utc())
            .toString(QStringLiteral("yyyy-MM-dd"));
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json &item : value)
            items.append(textForm(item));
        return items.join(QStringLiteral(", "));
    }
    return textForm(value);
}

// "requests/1/" for the keys of the second guest question; empty for other keys.
QString itemPrefix(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    bool isIndex = false;
    // The comma expression runs toInt() for its flag and drops the number. The closing slash added
    // below keeps "requests/1/" from matching keys of "requests/10/".
    if (parts.size() == 3 && parts.first() == u"requests" && (parts.at(1).toInt(&isIndex), isIndex))
        return parts.at(0) + QLatin1Char('/') + parts.at(1) + QLatin1Char('/');
    return QString();
}

bool hasItem(const Flat &flat, const QString &prefix)
{
    return std::any_of(flat.cbegin(), flat.cend(),
                       [&prefix](const auto &entry) { return entry.first.startsWith(prefix); });
}

// The pointer leads into `flat`, so it holds as long as that list is neither changed nor
// destroyed; null means the path is absent.
const Json *find(const Flat &flat, const QString &path)
{
    for (const auto &[key, value] : flat) {
        if (key == path)
            return &value;
    }
    return nullptr;
}

} // namespace

QList<FieldChange> differences(const Json &current, const Json &next)
{
    Flat before, after;
    flatten(asObject(current), QString(), before);
    flatten(asObject(next), QString(), after);

    QList<FieldChange> changes;
    const auto compare = [&](const QString &path, const Json *was, const Json *will) {
        if (generated(path))
            return;
        // A question added or dropped whole reads as its prompt; its fixed keys add nothing.
        const QString item = itemPrefix(path);
        // With no "requests/1/" keys before and a prompt plus other keys after, the prompt alone
        // is reported, as "—" against its text. When both sides have the question, its other keys
        // are compared too.
        if (!item.isEmpty() && !path.endsWith(u"/prompt")
            && (!hasItem(before, item) || !hasItem(after, item)))
            return;
        const QString now = was ? valueText(path, *was) : absent;
        const QString next = will ? valueText(path, *will) : absent;
        // Compared after wording, so every reported change shows two different texts.
        if (now != next)
            changes.append({fieldName(path), now, next});
    };
    // The new side is walked first, which sets the order of the result and covers changed and
    // added fields.
    for (const auto &[path, value] : std::as_const(after))
        compare(path, find(before, path), &value);
    for (const auto &[path, value] : std::as_const(before)) {
        // Paths found on both sides were compared in the first pass; taking them again would
        // report them twice.
        if (!find(after, path))
            compare(path, &value, nullptr);
    }
    return changes;
}

} // namespace kioskconfigdiff
