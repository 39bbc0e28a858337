/*
 * Sorts contacts and inbox items into the CRM segments that names() lists. countSegments() gives
 * the totals and segmentMembers() the contacts behind one of them; both use the same two tests,
 * inContactSegment() for contacts and isHotItem() for inbox items. "Hot leads" is decided by the
 * inbox, so there the two differ: the count is of items, while the members are contacts reached
 * through the items' contact_id.
 */
#include "core/rules/CrmSegments.h"

#include <QSet>

namespace crmsegments {

QStringList names()
{
    return {offerResponders, kioskWalkIns, waitlist, mailing, hotLeads};
}

std::optional<QString> binOf(const RowMap &contact)
{
    if (!contact.is_object())
        return std::nullopt;
    const auto pack = contact.find("pack_json");
    if (pack == contact.end() || !pack->is_object())
        return std::nullopt;
    // The outer bin wins; the answer's bin is read when hasValue() turns the outer one down.
    if (hasValue(*pack, "bin"))
        return textForm(pack->at("bin"));
    const auto answer = pack->find("answer");
    if (answer != pack->end() && answer->is_object() && hasValue(*answer, "bin"))
        return textForm(answer->at("bin"));
    return std::nullopt;
}

bool isHotItem(const RowMap &item)
{
    const QString grade = memberText(item, "qualification").toLower();
    // "Hot lead" passes by its "hot" and "A" by equality, while "A+" does not pass.
    return grade.contains(QLatin1String("hot")) || grade == QLatin1String("a");
}

bool inContactSegment(const QString &segment, const RowMap &contact)
{
    if (segment == offerResponders) {
        const auto it = contact.find("offers_opt_in");
        // The type is tested first because get<bool>() throws on other types, so a text "true"
        // does not count as consent.
        return it != contact.end() && it->is_boolean() && it->get<bool>();
    }
    if (segment == kioskWalkIns) {
        const auto it = contact.find("source");
        return it != contact.end() && it->is_string() && it->get_ref<const std::string &>() == "kiosk";
    }
    // A contact without a bin gives nullopt, which equals no text, so it is simply not a member.
    if (segment == waitlist)
        return binOf(contact) == QLatin1String("waitlist");
    if (segment == mailing)
        return binOf(contact) == QLatin1String("mailing");
    return false;
}

QList<SegmentCount> countSegments(const QList<RowMap> &contacts, const QList<RowMap> &inbox)
{
    QList<SegmentCount> counts;
    for (const QString &name : names()) {
        int count = 0;
        if (name == hotLeads) {
            // Two hot items of one contact count as 2 here, yet segmentMembers() lists that
            // contact once.
            for (const RowMap &item : inbox)
                count += isHotItem(item) ? 1 : 0;
        } else {
            for (const RowMap &contact : contacts)
                count += inContactSegment(name, contact) ? 1 : 0;
        }
        counts.append({name, count});
    }
    return counts;
}

QList<RowMap> segmentMembers(const QString &segment, const QList<RowMap> &contacts,
                             const QList<RowMap> &inbox)
{
    if (!names().contains(segment))
        return contacts;
    QList<RowMap> members;
    if (segment == hotLeads) {
        // The ids are gathered as text in a set, so repeated items collapse and each contact needs
        // one lookup.
        QSet<QString> hotContactIds;
        for (const RowMap &item : inbox) {
            if (isHotItem(item) && hasValue(item, "contact_id"))
                hotContactIds.insert(textForm(item.at("contact_id")));
        }
        for (const RowMap &contact : contacts) {
            if (hasValue(contact, "id") && hotContactIds.contains(textForm(contact.at("id"))))
                members.append(contact);
        }
        return members;
    }
    for (const RowMap &contact : contacts) {
        if (inContactSegment(segment, contact))
            members.append(contact);
    }
    return members;
}

} // namespace crmsegments
