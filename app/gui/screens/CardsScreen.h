#pragma once

#include "core/formats/JsonText.h"
#include "core/services/KeysetPage.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QWidget>

#include <array>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class TileList;
class TilePager;
struct TileRow;
enum class CardList;
class QVBoxLayout;
struct AppContext;

// The Cards tab: creates, renames and deletes card templates and event cards, assigns a
// template to a member of the roster (and removes assignments), and lists the organisation's
// templates, event cards and assignments. The lists are read a page at a time as they scroll,
// their counts from the backend; they load when the screen opens and again after every action;
// the buttons never wait for one another.
class CardsScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    enum class CardKind { Template, EventCard };

    explicit CardsScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the three lists again.
    void reload() override { load(); }

    // Rows read per page as a list scrolls.
    static constexpr int pageRows = 100;

    // The outcome of the last action; none before the first.
    std::optional<QString> status() const { return m_status; }

    // What ids stand for, by id: template titles, members' e-mail addresses, kiosk names.
    struct Names
    {
        QHash<QString, QString> templates;
        QHash<QString, QString> members;
        QHash<QString, QString> kiosks;
    };

    // Line texts as the lists show them. An assignment names its template, its member ("former
    // member" and the id's first 8 characters when the roster does not know them) and its kiosk;
    // the ids are in its tooltip.
    static QString templateTitle(const RowMap &row);
    static QString assignmentTitle(const RowMap &row, const Names &names);
    static QString assignmentSubtitle(const RowMap &row, const Names &names);
    static QString assignmentToolTip(const RowMap &row);
    // A kiosk by its label, else its claim code, else the start of its id.
    static QString kioskName(const RowMap &kiosk);
    // The question asked before a delete: "Delete “Coffee Fest 2026” and its 3 assignments?"
    static QString deleteQuestion(const QString &title, qsizetype assignments);

private:
    void load();
    QCoro::Task<> loadCount(CardList list);
    QCoro::Task<KeysetPage> readPage(CardList list, Json after, int rows);
    // What the assignment's ids stand for: its template and kiosk as read with it, its member
    // from the roster.
    Names namesFor(const RowMap &assignment) const;
    TileRow cardTile(CardKind kind, const RowMap &row) const;
    TileRow assignmentTile(const RowMap &row) const;
    // Shows a list after each page read, the card being renamed left out.
    void showList(TileList *list, TilePager *pager, CardKind kind);
    void createTemplate();
    void createEventCard();
    void assign(const QString &userId, const QString &templateId);
    // Rename opens an editor in place of the line; Enter saves, Escape or Cancel backs out.
    void startRename(CardKind kind, const QString &id);
    void saveRename(const QString &title);
    void cancelRename();
    // Asks first, naming what goes with the row.
    QCoro::Task<void> confirmDelete(CardKind kind, QString id, QString title);
    QCoro::Task<void> runDelete(CardKind kind, const QString &id, const QString &title);
    void removeAssignment(const QString &id);
    // The status line shows the action's outcome ("Created" and the like on success); then
    // the lists load again.
    void showOutcome(const Result<> &result, const QString &doneText);

    void setStatus(const QString &text);
    // Headings from the counts, rows drawn again with the names known now.
    void showLists();
    QWidget *renameEditor(const QString &title);
    void closeRenameEditor();
    // Owners and admins change cards; the backend refuses everyone else.
    bool canChange() const;
    // The menu of a row: the "⋮", a right click or the menu key opens it.
    void openRowMenu(TileList *list, int row, QPoint at);
    void addChangeEntries(QMenu *menu, CardKind kind, const QString &id, const QString &title);
    // The assign menu lists the roster as it is when the menu opens.
    void fillAssignMenu(QMenu *menu, const QString &templateId);

    AppContext &m_context;
    // Each list's rows as the backend counted them; none before the first count.
    std::array<std::optional<qint64>, 3> m_counts;
    // Members' e-mail addresses by id, from the roster as last shown.
    QHash<QString, QString> m_memberNames;
    std::optional<QString> m_status;
    struct Renaming
    {
        CardKind kind;
        QString id;
        // Saved: the editor stays until the list shows the new title.
        bool saved = false;
    };
    std::optional<Renaming> m_renaming;
    // A create holds the screen busy until it ends, so a double click or a held Enter makes one
    // card; assignments run alongside. Loads overlap, and only the newest one's lists are shown.
    ScreenActions m_actions;
    std::array<LoadGeneration, 3> m_countLoads;

    QWidget *m_createSection;
    QPushButton *m_createTemplate = nullptr;
    QPushButton *m_createEventCard = nullptr;
    QLineEdit *m_templateTitle;
    QComboBox *m_kind;
    QLineEdit *m_eventTitle;
    QLabel *m_statusLabel;
    QLabel *m_templatesHeading;
    QLabel *m_eventCardsHeading;
    QLabel *m_assignmentsHeading;
    // Each holds the rename editor while a card of its list is renamed.
    QVBoxLayout *m_templateEditor;
    QVBoxLayout *m_eventCardEditor;
    TileList *m_templateList;
    TileList *m_eventCardList;
    TileList *m_assignmentList;
    TilePager *m_templatePager;
    TilePager *m_eventCardPager;
    TilePager *m_assignmentPager;
};
