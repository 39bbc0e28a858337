/*
 * Looks members up by user id in a map fixed at construction. emailOf() is the one lookup;
 * nameOf() adds a fallback text to it, and withEmails() runs it on each id found in a longer text.
 */
#include "core/rules/MemberNames.h"

#include <QRegularExpression>

MemberNames::MemberNames(QHash<QString, QString> emailByUserId)
    : m_emailByUserId(std::move(emailByUserId))
{
}

QString MemberNames::nameOf(const QString &userId) const
{
    if (const auto email = emailOf(userId))
        return *email;
    return QStringLiteral("former member ") + userId.left(8);
}

std::optional<QString> MemberNames::emailOf(const QString &userId) const
{
    const auto it = m_emailByUserId.constFind(userId);
    if (it == m_emailByUserId.cend())
        return std::nullopt;
    return *it;
}

QString MemberNames::withEmails(const QString &text) const
{
    // The checks on both ends stop a match inside a longer run of hex digits and hyphens.
    static const QRegularExpression userId(
        QStringLiteral("(?<![0-9a-fA-F-])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
                       "[0-9a-fA-F]{12}(?![0-9a-fA-F-])"));
    if (m_emailByUserId.isEmpty())
        return text;
    QString named;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = userId.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Ids are looked up in lower case, so the map's keys have to be lower case to match.
        const auto email = emailOf(match.captured().toLower());
        if (!email)
            continue;
        named += QStringView(text).mid(copied, match.capturedStart() - copied);
        named += *email;
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    named += QStringView(text).mid(copied);
    return named;
}
