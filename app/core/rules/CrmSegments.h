#pragma once

#include "core/formats/JsonText.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct SegmentCount
{
    QString name;
    int count = 0;
};

// The five fixed CRM segments and the rules that put a contact into them, computed on the
// client over the contacts and inbox items that were read.
namespace crmsegments {

inline const QString offerResponders = QStringLiteral("Offer responders");
inline const QString kioskWalkIns = QStringLiteral("Kiosk walk-ins");
inline const QString waitlist = QStringLiteral("Waitlist");
inline const QString mailing = QStringLiteral("Mailing");
inline const QString hotLeads = QStringLiteral("Hot leads");

// Always these five, in this order.
QStringList names();

// The kiosk's sorting of a contact: pack_json.bin, else pack_json.answer.bin, as text.
std::optional<QString> binOf(const RowMap &contact);

// An inbox item is a hot lead when its qualification, lower-cased, contains "hot" or is "a".
bool isHotItem(const RowMap &item);

// Membership in one of the first four segments (the fifth depends on the inbox).
bool inContactSegment(const QString &segment, const RowMap &contact);

// Member contacts for the first four; hot inbox items (not contacts) for "Hot leads".
QList<SegmentCount> countSegments(const QList<RowMap> &contacts, const QList<RowMap> &inbox);

// The contacts of one segment, in the given order; every contact for an unknown name.
QList<RowMap> segmentMembers(const QString &segment, const QList<RowMap> &contacts,
                             const QList<RowMap> &inbox);

} // namespace crmsegments
