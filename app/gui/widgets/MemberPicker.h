#pragma once

#include "core/services/RosterService.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <optional>

class QCompleter;
class QLabel;
class QLineEdit;

// The members a picker offers: the entry text for the list, the e-mail to match and to show once
// chosen, the user id as the value.
class MemberListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int UserIdRole = Qt::UserRole;

    using EntryText = std::function<QString(const RosterMember &)>;
    explicit MemberListModel(QObject *parent = nullptr);

    // Without `entryText` an entry reads the member's e-mail.
    void setMembers(QList<RosterMember> members, EntryText entryText = {});
    const QList<RosterMember> &members() const { return m_members; }
    std::optional<RosterMember> member(const QString &userId) const;
    // The member's e-mail, or "former member" and the id's first 8 characters for one who is not
    // (or no longer) among them.
    QString nameOf(const QString &userId) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<RosterMember> m_members;
    EntryText m_entryText;
};

// Chooses one member by typing: a field whose completer lists the members whose e-mail contains
// the text, whatever its case, so that an organisation of thousands is not one long drop-down.
// Down moves into the list, Enter chooses; with nothing matching it says "No member matches".
// Its field carries `label` as accessible name and placeholder.
class MemberPicker : public QWidget
{
    Q_OBJECT
public:
    explicit MemberPicker(const QString &label, QWidget *parent = nullptr);

    void setMembers(QList<RosterMember> members, MemberListModel::EntryText entryText = {});
    // Shows the member's e-mail, or an empty field for none or one no longer offered.
    void setChosen(const std::optional<QString> &userId);
    std::optional<QString> chosen() const { return m_chosen; }

    QLineEdit *field() const { return m_field; }
    QCompleter *completer() const { return m_completer; }
    MemberListModel *model() const { return m_model; }
    bool saysNoMatch() const;

Q_SIGNALS:
    void memberChosen(const QString &userId);
    // The text was changed away from the member chosen last: nothing is chosen any more.
    void choiceCleared();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(const QString &userId);
    void textEdited(const QString &text);
    void chooseTyped();

    MemberListModel *m_model;
    QLineEdit *m_field;
    QCompleter *m_completer;
    QLabel *m_noMatch;
    std::optional<QString> m_chosen;
};
