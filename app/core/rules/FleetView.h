#pragma once

#include <QString>

#include <optional>

// The orders the fleet can be listed in. The backend sorts the pages; each order ends in the
// kiosk's id, so pages neither skip nor repeat a kiosk.
namespace fleetview {

enum class Order {
    Newest, // as listed: newest first
    Label, // by the name shown (the label, else the claim code), case ignored; empty names last
    LastSeen, // most recently seen first, never seen last
    OfflineFirst, // never seen first, then the longest unseen, so offline kiosks lead
};

// The order's name as it is remembered between runs, and back; unknown names give nothing.
QString orderKey(Order order);
std::optional<Order> orderFromKey(const QString &key);

} // namespace fleetview
