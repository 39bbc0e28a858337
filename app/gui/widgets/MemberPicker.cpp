/*
 * Lets the user pick one member by typing part of an e-mail. The model serves each member under
 * several roles: entry text for the list, e-mail for matching, user id as the value. The picker
 * keeps the choice in m_chosen; activating a list entry and pressing Enter both lead to choose(),
 * which emits memberChosen, while typing leads to textEdited(), which drops a choice the text no
 * longer shows. Setting the choice from code with setChosen() emits neither signal.
 */
#include "gui/widgets/MemberPicker.h"

#include "gui/widgets/PlainLabel.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

MemberListModel::MemberListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MemberListModel::setMembers(QList<RosterMember> members, EntryText entryText)
{
    // Members and entry text change within one reset, so no view can pair new rows with the old
    // text function.
    beginResetModel();
    m_members = std::move(members);
    m_entryText = std::move(entryText);
    endResetModel();
}

// Returns a copy, so the result stays valid after a later setMembers().
std::optional<RosterMember> MemberListModel::member(const QString &userId) const
{
    const auto it = std::find_if(m_members.cbegin(), m_members.cend(),
                                 [&userId](const RosterMember &member) { return member.userId == userId; });
    if (it == m_members.cend())
        return std::nullopt;
    return *it;
}

QString MemberListModel::nameOf(const QString &userId) const
{
    const std::optional<RosterMember> known = member(userId);
    // A member who is listed but has no e-mail also gets the "former member" text.
    if (known && !known->email.isEmpty())
        return known->email;
    return QStringLiteral("former member ") + userId.left(8);
}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_members.size());
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_members.size())
        return {};
    const RosterMember &member = m_members.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m_entryText ? m_entryText(member) : member.email;
    case Qt::EditRole:
        // What the completer matches and writes into the field.
        return member.email;
    case Qt::ToolTipRole:
    case UserIdRole:
        return member.userId;
    default:
        return {};
    }
}

MemberPicker::MemberPicker(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_model(new MemberListModel(this))
    , m_field(new QLineEdit)
    , m_completer(new QCompleter(m_model, this))
    , m_noMatch(widgets::plainLabel(QStringLiteral("No member matches")))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_field->setAccessibleName(label);
    m_field->setPlaceholderText(label);
    m_field->setClearButtonEnabled(true);
    column->addWidget(m_field);
    m_noMatch->setObjectName(QStringLiteral("muted"));
    m_noMatch->hide();
    column->addWidget(m_noMatch);
    setFocusProxy(m_field);

    // Typing is matched against the e-mail even where the list shows a different entry text.
    m_completer->setCompletionRole(Qt::EditRole);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setMaxVisibleItems(10);
    m_field->setCompleter(m_completer);
    // The filter sees Down before the line edit handles it.
    m_field->installEventFilter(this);

    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { choose(index.data(MemberListModel::UserIdRole).toString()); });
    // textEdited reports the user's edits but not setText(), so setChosen() can fill the field
    // without clearing the choice it has just made.
    connect(m_field, &QLineEdit::textEdited, this, &MemberPicker::textEdited);
    connect(m_field, &QLineEdit::returnPressed, this, &MemberPicker::chooseTyped);
}

void MemberPicker::setMembers(QList<RosterMember> members, MemberListModel::EntryText entryText)
{
    m_model->setMembers(std::move(members), std::move(entryText));
    // What is being typed stays; a choice no longer offered does not stay on screen.
    if (m_chosen)
        setChosen(m_chosen);
}

void MemberPicker::setChosen(const std::optional<QString> &userId)
{
    // The lookup must finish before m_chosen is assigned, because setMembers() passes m_chosen
    // itself as `userId`.
    const std::optional<RosterMember> member = userId ? m_model->member(*userId) : std::nullopt;
    m_chosen = member ? std::optional(member->userId) : std::nullopt;
    m_field->setText(member ? member->email : QString());
    m_field->setToolTip(member ? member->userId : QString());
    m_noMatch->hide();
}

bool MemberPicker::saysNoMatch() const
{
    return !m_noMatch->isHidden();
}

void MemberPicker::choose(const QString &userId)
{
    // One choice is one signal: the completer can report the same activation twice.
    if (m_chosen == userId)
        return;
    setChosen(userId);
    // An id the model does not know leaves nothing chosen and emits nothing.
    if (m_chosen)
        Q_EMIT memberChosen(*m_chosen);
}

void MemberPicker::textEdited(const QString &text)
{
    // The completer writes the chosen address itself: that is no edit of the choice.
    const std::optional<RosterMember> chosen = m_chosen ? m_model->member(*m_chosen) : std::nullopt;
    // Deleting one letter of the chosen address ends the choice. The signal comes once, as
    // m_chosen is already empty at the next keystroke.
    if (m_chosen && !(chosen && chosen->email == text)) {
        m_chosen.reset();
        m_field->setToolTip(QString());
        Q_EMIT choiceCleared();
    }
    const QString typed = text.trimmed();
    const QList<RosterMember> &members = m_model->members();
    // An empty field counts as a match, so the hint does not show before anything is typed.
    const bool anyMatch = typed.isEmpty()
        || std::any_of(members.cbegin(), members.cend(), [&typed](const RosterMember &member) {
                              // Has to agree with the completer's filter mode and case setting, or
                              // the hint could contradict the list.
                              return member.email.contains(typed, Qt::CaseInsensitive);
                          });
    m_noMatch->setVisible(!anyMatch);
}

// Enter on a complete address chooses that member without the list.
void MemberPicker::chooseTyped()
{
    const QString typed = m_field->text().trimmed();
    for (const RosterMember &member : m_model->members()) {
        // The whole address must match, apart from case; the first such member wins, and without
        // one the field is left as it is.
        if (member.email.compare(typed, Qt::CaseInsensitive) == 0) {
            if (member.userId != m_chosen)
                choose(member.userId);
            // Leaves the loop at once: a slot on memberChosen may replace the members being
            // iterated.
            return;
        }
    }
}

bool MemberPicker::eventFilter(QObject *watched, QEvent *event)
{
    // Down opens the list for the text as it is, an empty field listing every member.
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !m_completer->popup()->isVisible()) {
        // The completer's prefix follows the user's typing, so it can be out of date after
        // setChosen() has filled the field.
        m_completer->setCompletionPrefix(m_field->text().trimmed());
        m_completer->complete();
        // Consumes the key. Once the list is visible the condition above fails and Down is handled
        // as usual.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
