#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Members as a person reads them: by the e-mail the roster of the active organisation holds
// for their user id. The id stays beside the name (tooltips, exports): it is what is stable.
class MemberNames
{
public:
    MemberNames() = default;
    explicit MemberNames(QHash<QString, QString> emailByUserId);

    // The e-mail; an id the roster does not hold (a member who left) reads "former member "
    // and the id's first 8 characters.
    QString nameOf(const QString &userId) const;
    // The e-mail; nullopt for an id the roster does not hold.
    std::optional<QString> emailOf(const QString &userId) const;
    // `text` with every user id of a member on the roster replaced by that member's e-mail.
    // Other ids stay as they are: a line may name kiosks, cards or templates by id as well.
    QString withEmails(const QString &text) const;

private:
    QHash<QString, QString> m_emailByUserId;
};
