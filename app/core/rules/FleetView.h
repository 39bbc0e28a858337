#pragma once

#include "core/formats/JsonText.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// How the kiosk fleet is ordered and narrowed down on screen. Rules that depend on presence take
// "now", as the presence rules do.
namespace fleetview {

enum class Order {
    Newest, // as listed: newest first
    Label, // by the name shown (the label, else the claim code), case ignored; empty names last
    LastSeen, // most recently seen first, never seen last
    OfflineFirst, // kiosks that are not online first, each group as listed
};

// The order's name as it is remembered between runs, and back; unknown names give nothing.
QString orderKey(Order order);
std::optional<Order> orderFromKey(const QString &key);

// Stable: kiosks that compare equal keep the order they are given in.
QList<RowMap> ordered(QList<RowMap> kiosks, Order order, const QDateTime &now);

// Whether the kiosk's label, claim code, status or presence ("Online", "Seen 3 h ago") contains
// `filter`, case ignored. An empty filter matches every kiosk.
bool matches(const RowMap &kiosk, const QString &filter, const QDateTime &now);

} // namespace fleetview
