#pragma once

#include "core/formats/JsonText.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class QVBoxLayout;
struct AppContext;

// The Cards tab: creates, renames and deletes card templates and event cards, assigns a
// template to a member of the roster (and removes assignments), and lists the organisation's
// templates, event cards and assignments. The lists
// load when the screen opens and again after every action; the buttons never wait for one
// another.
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

    // The outcome of the last action; none before the first.
    std::optional<QString> status() const { return m_status; }

    // Line texts as the lists show them.
    static QString templateTitle(const RowMap &row);
    static QString assignmentTitle(const RowMap &row);
    static QString assignmentSubtitle(const RowMap &row);
    // The question asked before a delete: "Delete “Coffee Fest 2026” and its 3 assignments?"
    static QString deleteQuestion(const QString &title, qsizetype assignments);

private:
    QCoro::Task<> load();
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
    void showLists();
    QWidget *templateLine(const RowMap &row);
    QWidget *eventCardLine(const RowMap &row);
    QWidget *renameEditor(const QString &title);
    // Rename and Delete buttons for a line, after any `leading` widget.
    QWidget *lineActions(CardKind kind, const QString &id, const QString &title, QWidget *leading = nullptr);
    qsizetype assignmentCount(const QString &templateId) const;
    // The assign menu lists the roster as it is when the menu opens.
    void fillAssignMenu(QMenu *menu, const QString &templateId);

    AppContext &m_context;
    QList<RowMap> m_templates;
    QList<RowMap> m_eventCards;
    QList<RowMap> m_assignments;
    std::optional<QString> m_status;
    struct Renaming
    {
        CardKind kind;
        QString id;
    };
    std::optional<Renaming> m_renaming;
    // A create holds the screen busy until it ends, so a double click or a held Enter makes one
    // card; assignments run alongside. Loads overlap, and only the newest one's lists are shown.
    ScreenActions m_actions;
    LoadGeneration m_loads;

    QPushButton *m_createTemplate = nullptr;
    QPushButton *m_createEventCard = nullptr;
    QLineEdit *m_templateTitle;
    QComboBox *m_kind;
    QLineEdit *m_eventTitle;
    QLabel *m_statusLabel;
    QLabel *m_templatesHeading;
    QLabel *m_eventCardsHeading;
    QLabel *m_assignmentsHeading;
    QVBoxLayout *m_templateLines;
    QVBoxLayout *m_eventCardLines;
    QVBoxLayout *m_assignmentLines;
};
