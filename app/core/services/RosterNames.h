#pragma once

#include "core/rules/MemberNames.h"
#include "core/services/RosterService.h"

// Every member of `roster` (whatever their status) by e-mail.
inline MemberNames rosterNames(const QList<RosterMember> &roster)
{
    QHash<QString, QString> emailByUserId;
    emailByUserId.reserve(roster.size());
    for (const RosterMember &member : roster)
        emailByUserId.insert(member.userId, member.email);
    return MemberNames(std::move(emailByUserId));
}
