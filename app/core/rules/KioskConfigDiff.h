#pragma once

#include "core/formats/JsonText.h"

#include <QList>
#include <QString>

// What programming a kiosk would change: the configuration it holds (`playlist_json`) beside
// the one about to be written, field by field, in words a person reads.
namespace kioskconfigdiff {

struct FieldChange
{
    QString field; // "Offer body", "Guest question 1", or the key's path for fields without a name
    QString now; // "—" when the kiosk has no such field
    QString next;

    bool operator==(const FieldChange &) const = default;
};

// The fields whose values differ, in the order of the new configuration (fields it drops come
// last). The offer's id and creation time are new at every build and are left out; its expiry
// is compared by the day. A current configuration that is missing, null or not an object (or
// JSON text of one) counts as empty.
QList<FieldChange> differences(const Json &current, const Json &next);

} // namespace kioskconfigdiff
