/*
 * Turns a fleet order into a fixed text key and back. orderFromKey() finds the order by asking
 * orderKey() for each one, so the spellings stand in one place.
 */
#include "core/rules/FleetView.h"

namespace fleetview {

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
    // A new order has to join this list as well, or its key reads back as unknown.
    for (const Order order : {Order::Newest, Order::Label, Order::LastSeen, Order::OfflineFirst}) {
        if (orderKey(order) == key)
            return order;
    }
    return std::nullopt;
}

} // namespace fleetview
