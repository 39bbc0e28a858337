/*
 * Lists an organisation's card templates, event cards and assignments page by page, and lets its
 * admins change them. Each list is a TileList fed by a TilePager, which reads through readPage()
 * and turns rows into tiles; the counts in the headings are read apart from the pages. Every
 * change runs through m_actions and ends in showOutcome(), which shows the result and loads pages
 * and counts again. showLists() rebuilds the member names before the pagers redraw, because the
 * assignment tiles read them. While m_renaming is set, the card's tile is hidden and an editor
 * stands above its list.
 */
#include "gui/screens/CardsScreen.h"

#include "core/platform/ConfirmDialogs.h"
#include "core/rules/MemberNames.h"
#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "core/services/CardsService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/MemberPicker.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TilePager.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// Shown for an absent assignee, and for an absent template id in the tooltip; titles and keys read
// "null" instead.
const QString missing = QStringLiteral("—");

// The list starts hidden, and showList() reveals it once it has a tile to show, so an empty list
// leaves just its heading.
TileList *addList(QVBoxLayout *column, const QString &accessibleName, const QString &objectName)
{
    auto *list = new TileList(accessibleName);
    list->setObjectName(objectName);
    list->hide();
    column->addWidget(list);
    return list;
}

// An empty place in the column, kept above a card list for the rename editor.
QVBoxLayout *addLines(QVBoxLayout *column)
{
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    column->addLayout(lines);
    return lines;
}

// Escape in the rename field backs out of the rename.
class EscapeFilter : public QObject
{
public:
    // The filter is a child of the object passed as parent; given the field it watches, it is
    // deleted along with it.
    EscapeFilter(QObject *parent, std::function<void()> onEscape)
        : QObject(parent)
        , m_onEscape(std::move(onEscape))
    {
    }

protected:
    // Returning true ends the key press here, so the field never handles Escape itself; other
    // events pass through untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_onEscape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEscape;
};

// A count not read yet shows as zero: "Templates (0)" becomes "Templates (12)" when the count
// arrives.
QString heading(const QString &name, std::optional<qint64> count)
{
    return name + QStringLiteral(" (") + QString::number(count.value_or(0)) + QLatin1Char(')');
}

// Index of a list in m_counts and m_countLoads, so each CardList value must stay a valid index in
// both.
std::size_t slot(CardList list)
{
    return static_cast<std::size_t>(list);
}

} // namespace

// The busy callback uses the two create buttons, which do not exist yet when m_actions is
// constructed; it must not run before the body below has made them.
CardsScreen::CardsScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool busy) {
        m_createTemplate->setEnabled(!busy);
        m_createEventCard->setEnabled(!busy);
    })
{
    setObjectName(QStringLiteral("cardsScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("Business cards")));
    // Only owners and admins change cards: nobody else sees the means to.
    m_createSection = new QWidget;
    auto *create = new QVBoxLayout(m_createSection);
    create->setContentsMargins(0, 0, 0, 0);
    create->setSpacing(column->spacing());
    column->addWidget(m_createSection);
    m_templateTitle = controls::addTextField(create, QStringLiteral("Template title"));
    m_kind = controls::addDropDown(create, QStringLiteral("Kind"));
    // createTemplate() sends the item's data, not its text, so the wording shown can change
    // without changing the kind sent.
    m_kind->addItem(QStringLiteral("company"), QStringLiteral("company"));
    m_kind->addItem(QStringLiteral("event"), QStringLiteral("event"));
    m_createTemplate = controls::makeButton(QStringLiteral("Create template"), controls::ButtonStyle::Filled);
    create->addWidget(m_createTemplate, 0, Qt::AlignLeft);

    create->addSpacing(12);
    m_eventTitle = controls::addTextField(create, QStringLiteral("Event card title"));
    m_createEventCard
        = controls::makeButton(QStringLiteral("Create event card"), controls::ButtonStyle::Outlined);
    create->addWidget(m_createEventCard, 0, Qt::AlignLeft);

    m_statusLabel = widgets::plainLabel(QString());
    m_statusLabel->setObjectName(QStringLiteral("statusLine"));
    m_statusLabel->setAccessibleName(QStringLiteral("Status"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Takes no room until setStatus() has something to say.
    m_statusLabel->hide();
    column->addWidget(m_statusLabel);

    column->addWidget(controls::makeDivider());

    m_templatesHeading = typography::makeMediumTitle(QString());
    m_templatesHeading->setObjectName(QStringLiteral("templatesHeading"));
    column->addWidget(m_templatesHeading);
    m_templateEditor = addLines(column);
    m_templateList = addList(column, QStringLiteral("Templates"), QStringLiteral("templateList"));
    m_eventCardsHeading = typography::makeMediumTitle(QString());
    m_eventCardsHeading->setObjectName(QStringLiteral("eventCardsHeading"));
    column->addWidget(m_eventCardsHeading);
    m_eventCardEditor = addLines(column);
    m_eventCardList = addList(column, QStringLiteral("Event cards"), QStringLiteral("eventCardList"));
    m_assignmentsHeading = typography::makeMediumTitle(QString());
    m_assignmentsHeading->setObjectName(QStringLiteral("assignmentsHeading"));
    column->addWidget(m_assignmentsHeading);
    m_assignmentList = addList(column, QStringLiteral("Assignments"), QStringLiteral("assignmentList"));
    // One handler serves the three lists; openRowMenu() tells them apart by the list pointer.
    for (TileList *list : {m_templateList, m_eventCardList, m_assignmentList}) {
        connect(list, &TileList::menuRequested, this,
                [this, list](int row, QPoint at) { openRowMenu(list, row, at); });
    }
    // Builds the pager of one list. The list to read is fixed here, while the pager supplies the
    // position to read after and the number of rows.
    const auto pager = [this](TileList *list, CardList read, auto tile) {
        return new TilePager(
            list, pageRows,
            [this, read](Json after, int rows) { return readPage(read, std::move(after), rows); },
            std::move(tile));
    };
    m_templatePager = pager(m_templateList, CardList::Templates,
                            [this](const RowMap &row) { return cardTile(CardKind::Template, row); });
    m_eventCardPager = pager(m_eventCardList, CardList::EventCards,
                             [this](const RowMap &row) { return cardTile(CardKind::EventCard, row); });
    m_assignmentPager = pager(m_assignmentList, CardList::Assignments,
                              [this](const RowMap &row) { return assignmentTile(row); });
    // New tiles arrive with each page, so showList() has to decide again which row is hidden and
    // whether the list is visible.
    connect(m_templatePager, &TilePager::pageRead, this,
            [this] { showList(m_templateList, m_templatePager, CardKind::Template); });
    connect(m_eventCardPager, &TilePager::pageRead, this,
            [this] { showList(m_eventCardList, m_eventCardPager, CardKind::EventCard); });
    // The kind is only a filler here: showList() does not look at it for the assignment list.
    connect(m_assignmentPager, &TilePager::pageRead, this,
            [this] { showList(m_assignmentList, m_assignmentPager, CardKind::Template); });

    connect(m_createTemplate, &QPushButton::clicked, this, [this] { this->createTemplate(); });
    // Return clicks the button instead of calling the create method, so it does nothing while the
    // button is disabled by a running action.
    connect(m_templateTitle, &QLineEdit::returnPressed, m_createTemplate, &QPushButton::click);
    connect(m_createEventCard, &QPushButton::clicked, this, [this] { this->createEventCard(); });
    connect(m_eventTitle, &QLineEdit::returnPressed, m_createEventCard, &QPushButton::click);
    // The roster arrives after the memberships: the lines then name their members. Nothing is
    // loaded again.
    connect(m_context.org.get(), &OrgService::changed, this, [this] {
        // The user's rights can change with the membership, so the create section is checked again
        // here and not just at start.
        m_createSection->setVisible(canChange());
        showLists();
    });
    m_createSection->setVisible(canChange());

    // Gives the headings their text at once, with zero counts, before the first pages and counts
    // come in.
    showLists();
    load();
}

// A template without a title goes by its id, and by "null" if it has no id either.
QString CardsScreen::templateTitle(const RowMap &row)
{
    if (hasValue(row, "title"))
        return memberText(row, "title");
    return memberText(row, "id", QStringLiteral("null"));
}

// The title comes from the names given; an id "t1" that they do not hold gives "template t1".
QString CardsScreen::assignmentTitle(const RowMap &row, const Names &names)
{
    const QString templateId = memberText(row, "template_id", QStringLiteral("null"));
    return names.templates.value(templateId, QStringLiteral("template ") + templateId);
}

// Without an assignee, a kiosk named "Front desk" gives "— · kiosk Front desk". A kiosk that the
// names do not hold goes by the first eight characters of its id: "3f2a91c47b" reads "3f2a91c4".
QString CardsScreen::assignmentSubtitle(const RowMap &row, const Names &names)
{
    QString text = missing;
    if (hasValue(row, "assignee_user_id")) {
        const QString userId = memberText(row, "assignee_user_id");
        text = MemberNames(names.members).nameOf(userId);
    }
    if (hasValue(row, "kiosk_id")) {
        const QString kioskId = memberText(row, "kiosk_id");
        text += QStringLiteral(" · kiosk ") + names.kiosks.value(kioskId, kioskId.left(8));
    }
    return text;
}

// Gives the ids in full, where the tile shows names or a shortened id. The template line is always
// there; the member and kiosk lines appear only if the row has them.
QString CardsScreen::assignmentToolTip(const RowMap &row)
{
    QStringList lines{QStringLiteral("Template id: ") + memberText(row, "template_id", missing)};
    if (hasValue(row, "assignee_user_id"))
        lines.append(QStringLiteral("Member id: ") + memberText(row, "assignee_user_id"));
    if (hasValue(row, "kiosk_id"))
        lines.append(QStringLiteral("Kiosk id: ") + memberText(row, "kiosk_id"));
    return lines.join(QLatin1Char('\n'));
}

// The label comes first, then the claim code, then the first eight characters of the id. A label
// or claim code that is present but empty is passed over, so the name does not turn out blank
// because of it.
QString CardsScreen::kioskName(const RowMap &kiosk)
{
    if (hasValue(kiosk, "label") && !memberText(kiosk, "label").isEmpty())
        return memberText(kiosk, "label");
    if (hasValue(kiosk, "claim_code") && !memberText(kiosk, "claim_code").isEmpty())
        return memberText(kiosk, "claim_code");
    return memberText(kiosk, "id").left(8);
}

// Takes the template and kiosk names from the objects nested in the assignment row itself. An
// assignment can therefore be named even if its template is on a page of the template list that
// has not been loaded. The result covers this one row, apart from the member names, which are
// shared.
CardsScreen::Names CardsScreen::namesFor(const RowMap &assignment) const
{
    Names names;
    names.members = m_memberNames;
    // Looking up a key needs an object; any other row counts as having no template, and the title
    // then falls back to the id.
    const Json templateRow = assignment.is_object() ? assignment.value("template", Json()) : Json();
    if (hasValue(templateRow, "title"))
        names.templates.insert(memberText(assignment, "template_id"), memberText(templateRow, "title"));
    const Json kiosk = assignment.is_object() ? assignment.value("kiosk", Json()) : Json();
    if (kiosk.is_object())
        names.kiosks.insert(memberText(assignment, "kiosk_id"), kioskName(kiosk));
    return names;
}

// The key is the card's id, which the row menu hands back to rename, delete or assign. A template
// is titled by templateTitle() and subtitled by its kind, an event card by its own title and its
// booth.
TileRow CardsScreen::cardTile(CardKind kind, const RowMap &row) const
{
    TileRow tile;
    tile.key = memberText(row, "id", QStringLiteral("null"));
    tile.title = kind == CardKind::Template ? templateTitle(row) : memberText(row, "title");
    tile.subtitle = memberText(row, kind == CardKind::Template ? "card_kind" : "booth");
    tile.hasMenu = canChange();
    return tile;
}

// Reads the member names as they stand when the tile is made, so tiles made before the roster
// arrived need the redraw in showLists(). The key is the id that removeAssignment() receives.
TileRow CardsScreen::assignmentTile(const RowMap &row) const
{
    const Names known = namesFor(row);
    TileRow tile;
    tile.key = memberText(row, "id", QStringLiteral("null"));
    tile.title = assignmentTitle(row, known);
    tile.subtitle = assignmentSubtitle(row, known);
    tile.toolTip = assignmentToolTip(row);
    tile.hasMenu = canChange();
    return tile;
}

// Passes the service's task on without awaiting it, so its result or failure goes to the pager;
// showList() logs the error the pager holds.
QCoro::Task<KeysetPage> CardsScreen::readPage(CardList list, Json after, int rows)
{
    return m_context.cards->listPage(list, std::move(after), rows);
}

// Once shown, the line stays visible, and each later outcome replaces its text.
void CardsScreen::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->show();
}

// Redraws headings and tiles from what is already loaded and reads nothing from the server. It
// runs after a change of the organisation, a new count, or the start or end of a rename.
void CardsScreen::showLists()
{
    m_templatesHeading->setText(heading(QStringLiteral("Templates"), m_counts[slot(CardList::Templates)]));
    m_eventCardsHeading->setText(
        heading(QStringLiteral("Event cards"), m_counts[slot(CardList::EventCards)]));
    m_assignmentsHeading->setText(
        heading(QStringLiteral("Assignments"), m_counts[slot(CardList::Assignments)]));
    // Built anew each time, so that members who have left the roster do not keep their names here.
    m_memberNames.clear();
    // An employee reads no roster, but knows themself.
    if (const std::optional<QString> userId = m_context.auth->userId())
        m_memberNames.insert(*userId, m_context.auth->email().value_or(*userId));
    // The roster goes in second: where it has an address for the signed-in user, that address
    // replaces the one inserted above.
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster) {
        // A member whose account is gone has no address left to show.
        if (!member.email.isEmpty())
            m_memberNames.insert(member.userId, member.email);
    }
    // The redraw must follow the names, which the assignment tiles read; showList() then settles
    // which rows and lists are visible.
    m_templatePager->redraw();
    m_eventCardPager->redraw();
    m_assignmentPager->redraw();
    showList(m_templateList, m_templatePager, CardKind::Template);
    showList(m_eventCardList, m_eventCardPager, CardKind::EventCard);
    showList(m_assignmentList, m_assignmentPager, CardKind::Template);
}

// Sets the visibility of a list's rows and of the list itself, and finishes a rename that has been
// saved. A read error is only logged here; the tiles the list holds are still gone through.
void CardsScreen::showList(TileList *list, TilePager *pager, CardKind kind)
{
    if (const std::optional<QString> failure = pager->error())
        qCDebug(lcCards).noquote() << QStringLiteral("[Cards] load: ") + *failure;
    // The card being renamed leaves its list for the editor above it, and comes back once its
    // new title has been read.
    const bool cards = list != m_assignmentList;
    // saveRename() sets the saved mark once the service has accepted the title. The rename must
    // end before the loop below, which would otherwise hide the card's tile again.
    if (cards && m_renaming && m_renaming->saved && m_renaming->kind == kind) {
        m_renaming.reset();
        widgets::clearLayout(kind == CardKind::Template ? m_templateEditor : m_eventCardEditor);
    }
    int shown = 0;
    // Every row is set, not just the renamed one, so a tile hidden by an earlier rename comes
    // back. Of three tiles with one being renamed, two count as shown; if the renamed card is the
    // only tile, the count is zero and the whole list is hidden.
    for (int index = 0; index < list->tiles()->rowCount(); ++index) {
        const bool renamed = cards && m_renaming && m_renaming->kind == kind
            && m_renaming->id == list->tiles()->row(index).key;
        list->setRowHidden(index, renamed);
        shown += renamed ? 0 : 1;
    }
    list->setVisible(shown > 0);
}

// For the title Fair, no assignments gives "Delete “Fair”?", one gives "Delete “Fair” and its 1
// assignment?" and three give "Delete “Fair” and its 3 assignments?".
QString CardsScreen::deleteQuestion(const QString &title, qsizetype assignments)
{
    const QString named = QStringLiteral("Delete “") + title + QStringLiteral("”");
    if (assignments == 0)
        return named + QLatin1Char('?');
    return named + QStringLiteral(" and its ") + QString::number(assignments)
        + (assignments == 1 ? QStringLiteral(" assignment?") : QStringLiteral(" assignments?"));
}

// The editor has no parent until startRename() adds it to a layout. Escape and Cancel both lead to
// cancelRename(), and Return clicks Save, so each way out ends in the same code as its button.
QWidget *CardsScreen::renameEditor(const QString &title)
{
    auto *editor = new QWidget;
    editor->setObjectName(QStringLiteral("renameEditor"));
    auto *row = new QHBoxLayout(editor);
    row->setContentsMargins(0, 0, 0, 0);
    auto *field = new QLineEdit(title);
    field->setObjectName(QStringLiteral("renameField"));
    field->setAccessibleName(QStringLiteral("New title"));
    field->installEventFilter(new EscapeFilter(field, [this] { cancelRename(); }));
    auto *save = controls::makeButton(QStringLiteral("Save"), controls::ButtonStyle::Filled);
    auto *cancel = controls::makeButton(QStringLiteral("Cancel"), controls::ButtonStyle::Text);
    row->addWidget(field, 1);
    row->addWidget(save);
    row->addWidget(cancel);
    connect(save, &QPushButton::clicked, this, [this, field] { saveRename(field->text()); });
    connect(field, &QLineEdit::returnPressed, save, &QPushButton::click);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelRename(); });
    // Focus once the editor is in its layout and shown.
    QMetaObject::invokeMethod(
        field, [field] { field->setFocus(); }, Qt::QueuedConnection);
    return editor;
}

// The one rule for who may change cards: it governs the create section, the menu mark on each tile
// and the opening of the menu.
bool CardsScreen::canChange() const
{
    return m_context.org->isAdmin();
}

// The entries keep their own copies of id and title, because the list may be redrawn or reloaded
// while the menu is open.
void CardsScreen::addChangeEntries(QMenu *menu, CardKind kind, const QString &id, const QString &title)
{
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this,
            [this, kind, id] { startRename(kind, id); });
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this, kind, id, title] { confirmDelete(kind, id, title); });
}

// The right to change is asked again, as the tile's menu mark dates from when the tile was drawn.
// The menu offers assigning, renaming and deleting for a template, the latter two for an event
// card, and removal for an assignment.
void CardsScreen::openRowMenu(TileList *list, int row, QPoint at)
{
    if (!canChange())
        return;
    // A copy of the tile, since the row number may mean another tile by the time an entry is
    // chosen.
    const TileRow tile = list->tiles()->row(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    // Gone once it closes; a chosen entry has been triggered by then.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    if (list == m_templateList) {
        // The assign entries follow the roster as it is now; the template's own changes come
        // after them.
        fillAssignMenu(menu, tile.key);
        if (!menu->isEmpty())
            menu->addSeparator();
        addChangeEntries(menu, CardKind::Template, tile.key, tile.title);
    } else if (list == m_eventCardList) {
        addChangeEntries(menu, CardKind::EventCard, tile.key, tile.title);
    } else {
        connect(menu->addAction(QStringLiteral("Remove")), &QAction::triggered, this,
                [this, id = tile.key] { removeAssignment(id); });
    }
    // popup() returns at once, so the menu must outlive this method; that is why it is made with
    // new and deleted on closing.
    menu->popup(at);
}

void CardsScreen::fillAssignMenu(QMenu *menu, const QString &templateId)
{
    menu->clear();
    // A field that finds the member as it is typed, not one entry per member: rosters run to
    // thousands. Every member is offered, whatever their status.
    auto *picker = new MemberPicker(QStringLiteral("Assign to member"));
    picker->setObjectName(QStringLiteral("assignPicker"));
    picker->setMinimumWidth(320);
    picker->setContentsMargins(8, 4, 8, 4);
    picker->setMembers(m_context.org->roster(), [](const RosterMember &member) -> QString {
        return QStringLiteral("Assign → ") + member.email;
    });
    // One assignment per opening of the menu, however the choice was confirmed.
    connect(
        picker, &MemberPicker::memberChosen, this,
        [this, menu, templateId](const QString &userId) {
            // Closing only schedules the menu's deletion, so the picker that sent this signal
            // still exists while the handler runs.
            menu->close();
            assign(userId, templateId);
        },
        Qt::SingleShotConnection);
    // The action belongs to the menu and takes ownership of the picker, so both go when the menu
    // is deleted.
    auto *entry = new QWidgetAction(menu);
    entry->setDefaultWidget(picker);
    menu->addAction(entry);
    // Makes the picker the active entry and gives it the focus, so that a name can be typed
    // without clicking the field first.
    menu->setActiveAction(entry);
    picker->setFocus();
}

// Starts the three page reads and the three counts without waiting for any of them. They may
// finish in any order, and each updates the screen when it arrives.
void CardsScreen::load()
{
    m_templatePager->reload();
    m_eventCardPager->reload();
    m_assignmentPager->reload();
    for (const CardList list : {CardList::Templates, CardList::EventCards, CardList::Assignments})
        loadCount(list);
}

// Each list has its own entry in m_countLoads, so the three counts started together by load() are
// tracked apart. The read itself uses only the service; the callbacks are what touch the screen.
QCoro::Task<> CardsScreen::loadCount(CardList list)
{
    CardsService *cards = m_context.cards.get();
    return m_actions.load(
        m_countLoads[slot(list)], [cards, list] { return cards->listCount(list); },
        [this, list](qint64 count) {
            m_counts[slot(list)] = count;
            showLists();
        },
        // The heading keeps what it said.
        [](const Failure &failure) {
            qCDebug(lcCards).noquote() << QStringLiteral("[Cards] load: ") + failure.message;
        });
}

// The common end of every change. Pages and counts are loaded again after a failure too, so the
// lists follow what the service holds and not what the change was meant to do.
void CardsScreen::showOutcome(const Result<> &result, const QString &doneText)
{
    setStatus(result.isDone() ? doneText : result.message());
    load();
}

// Kind and title are read from the fields when the action starts, so typing while it runs does not
// alter what is sent. A refusal comes back as a result, whose message goes to the status line.
void CardsScreen::createTemplate()
{
    CardsService *cards = m_context.cards.get();
    m_actions.run([cards, kind = m_kind->currentData().toString(),
                   title = m_templateTitle->text()] { return cards->createTemplate(kind, title); },
                  [this](const Result<> &result) { showOutcome(result, QStringLiteral("Created")); });
}

void CardsScreen::createEventCard()
{
    CardsService *cards = m_context.cards.get();
    m_actions.run([cards, title = m_eventTitle->text()] { return cards->createEventCard(title); },
                  [this](const Result<> &result) { showOutcome(result, QStringLiteral("Event created")); });
}

// Both ids are copied into the work, because the references come from the menu's handler and may
// not last as long as the request.
void CardsScreen::assign(const QString &userId, const QString &templateId)
{
    CardsService *cards = m_context.cards.get();
    m_actions.runAlongside(
        [cards, userId, templateId] { return cards->assignCard(userId, templateId); },
        [this](const Result<> &result) { showOutcome(result, QStringLiteral("Assigned")); });
}

// Looks the card up again by id, as it may have left the list while the menu was open; then
// nothing happens. Only one card is renamed at a time, so an editor open in either place is
// removed first.
void CardsScreen::startRename(CardKind kind, const QString &id)
{
    const RowMap *row = kind == CardKind::Template ? m_templatePager->row(id) : m_eventCardPager->row(id);
    if (!row)
        return;
    widgets::clearLayout(m_templateEditor);
    widgets::clearLayout(m_eventCardEditor);
    // Must be set before showLists(), which hides the tile of the card named here.
    m_renaming = Renaming{kind, id};
    (kind == CardKind::Template ? m_templateEditor : m_eventCardEditor)
        ->addWidget(renameEditor(memberText(*row, "title")));
    showLists();
}

// Works in two steps. The rename ends at once, so a second cancel or save finds nothing to do; the
// editor itself goes when control is back in the event loop, and the card's tile then returns.
void CardsScreen::closeRenameEditor()
{
    m_renaming.reset();
    // Not from inside the editor's own signal: clearing the layout deletes the editor.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Another rename may have started before this queued call ran. Its editor is in the
            // layouts by then and must not be cleared.
            if (m_renaming)
                return;
            widgets::clearLayout(m_templateEditor);
            widgets::clearLayout(m_eventCardEditor);
            showLists();
        },
        Qt::QueuedConnection);
}

void CardsScreen::cancelRename()
{
    if (m_renaming)
        closeRenameEditor();
}

// Sends the new title for the card being renamed; without a rename under way it does nothing. The
// editor stays open while the request runs, so the rename can still be cancelled meanwhile.
void CardsScreen::saveRename(const QString &title)
{
    if (!m_renaming)
        return;
    CardsService *cards = m_context.cards.get();
    // A copy for the request, since m_renaming may be reset before the work is done.
    const Renaming renaming = *m_renaming;
    m_actions.run(
        [cards, renaming, title] {
            return renaming.kind == CardKind::Template ? cards->renameTemplate(renaming.id, title)
                                                       : cards->renameEventCard(renaming.id, title);
        },
        [this](const Result<> &result) {
            // A refused title keeps the editor open to correct it.
            if (result.isDone()) {
                // The rename may have been cancelled while the request ran; then there is nothing
                // left to mark.
                if (m_renaming)
                    m_renaming->saved = true;
            } else if (result.kind() != FailureKind::InvalidInput) {
                // Any failure other than refused input ends the rename, and its message appears in
                // the status line.
                closeRenameEditor();
            }
            // Comes last because it starts the reload: by then the rename must be marked as saved
            // or closed, as showList() acts on it.
            showOutcome(result, QStringLiteral("Renamed"));
        });
}

// Asks before deleting, and for a template first counts the assignments to name in the question.
// Id and title are taken by value because the coroutine suspends, and references to the menu
// entry's copies could dangle by the time it resumes. If an action is running or the platform has
// no dialogs, nothing is asked or deleted.
QCoro::Task<void> CardsScreen::confirmDelete(CardKind kind, QString id, QString title)
{
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    if (m_actions.isBusy() || !dialogs)
        co_return;
    // The backend counts what goes with the template; a count that fails names nothing.
    qint64 assignments = 0;
    if (kind == CardKind::Template) {
        try {
            QCoro::Task<qint64> counting = m_context.cards->assignmentCount(id);
            // An empty result means the wait was given up, so the coroutine ends before it touches
            // the screen again.
            const std::optional<qint64> counted = co_await m_actions.whileAlive(std::move(counting));
            if (!counted)
                co_return;
            assignments = *counted;
        } catch (...) {
            // The count stays at zero, so the question mentions no assignments, but the template
            // can still be deleted.
            qCDebug(lcCards).noquote() << QStringLiteral("[Cards] assignment count: ") + currentErrorText();
        }
    }
    const QString dialogTitle = kind == CardKind::Template ? QStringLiteral("Delete template")
                                                           : QStringLiteral("Delete event card");
    // A named task: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<bool> asking = dialogs->confirm(dialogTitle, deleteQuestion(title, assignments),
                                                QStringLiteral("Cancel"), QStringLiteral("Delete"));
    // Empty if the wait was given up, false if the user declined; either way nothing is deleted.
    const std::optional<bool> confirmed = co_await m_actions.whileAlive(std::move(asking));
    if (!confirmed || !*confirmed)
        co_return;
    // The task is not awaited: a QCoro task starts when it is called and runs on without its
    // handle.
    runDelete(kind, id, title);
}

// Not a coroutine itself: id and title are copied into the work before it returns, so it does not
// matter that the frame of confirmDelete(), which holds the originals, ends right afterwards.
QCoro::Task<void> CardsScreen::runDelete(CardKind kind, const QString &id, const QString &title)
{
    CardsService *cards = m_context.cards.get();
    return m_actions.run(
        [cards, kind, id, title] {
            return kind == CardKind::Template ? cards->deleteTemplate(id, title)
                                              : cards->deleteEventCard(id, title);
        },
        [this](const Result<> &result) { showOutcome(result, QStringLiteral("Deleted")); });
}

// Removes the assignment as soon as the menu entry is chosen, without the question that deleting a
// card asks first.
void CardsScreen::removeAssignment(const QString &id)
{
    CardsService *cards = m_context.cards.get();
    m_actions.runAlongside(
        [cards, id] { return cards->removeAssignment(id); },
        [this](const Result<> &result) { showOutcome(result, QStringLiteral("Removed")); });
}
