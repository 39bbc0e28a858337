#include "core/rules/FleetView.h"

#include "core/rules/KioskPresence.h"

#include <algorithm>

namespace fleetview {

namespace {

QString nonEmpty(const RowMap &row, const char *key)
{
    return hasValue(row, key) ? memberText(row, key) : QString();
}

// The name the fleet shows: the label, even an empty one, else the claim code.
QString sortName(const RowMap &row)
{
    return hasValue(row, "label") ? memberText(row, "label") : nonEmpty(row, "claim_code");
}

} // namespace

QString orderKey(Order order)
{
    switch (order) {
    case Order::Newest:
        return QStringLiteral("newest");
    case Order::Label:
        return QStringLiteral("label");
    case Order::LastSeen:
        return QStringLiteral("last_seen");
    case Order::OfflineFirst:
        return QStringLiteral("offline_first");
    }
    return QString();
}

std::optional<Order> orderFromKey(const QString &key)
{
    for (const Order order : {Order::Newest, Order::Label, Order::LastSeen, Order::OfflineFirst}) {
        if (orderKey(order) == key)
            return order;
    }
    return std::nullopt;
}

QList<RowMap> ordered(QList<RowMap> kiosks, Order order, const QDateTime &now)
{
    switch (order) {
    case Order::Newest:
        break;
    case Order::Label:
        std::stable_sort(kiosks.begin(), kiosks.end(), [](const RowMap &a, const RowMap &b) {
            const QString first = sortName(a);
            const QString second = sortName(b);
            if (first.isEmpty() || second.isEmpty())
                return !first.isEmpty() && second.isEmpty();
            return first.compare(second, Qt::CaseInsensitive) < 0;
        });
        break;
    case Order::LastSeen:
        std::stable_sort(kiosks.begin(), kiosks.end(), [](const RowMap &a, const RowMap &b) {
            const std::optional<QDateTime> first = kioskpresence::timestamp(a, "last_seen_at");
            const std::optional<QDateTime> second = kioskpresence::timestamp(b, "last_seen_at");
            if (!first || !second)
                return first.has_value() && !second.has_value();
            return *first > *second;
        });
        break;
    case Order::OfflineFirst:
        return kioskpresence::offlineFirst(std::move(kiosks), now);
    }
    return kiosks;
}

bool matches(const RowMap &kiosk, const QString &filter, const QDateTime &now)
{
    const QString wanted = filter.trimmed();
    if (wanted.isEmpty())
        return true;
    const QStringList texts{nonEmpty(kiosk, "label"), nonEmpty(kiosk, "claim_code"),
                            nonEmpty(kiosk, "status"),
                            kioskpresence::statusText(kioskpresence::timestamp(kiosk, "last_seen_at"), now)};
    return std::any_of(texts.cbegin(), texts.cend(),
                       [&wanted](const QString &text) { return text.contains(wanted, Qt::CaseInsensitive); });
}

} // namespace fleetview
