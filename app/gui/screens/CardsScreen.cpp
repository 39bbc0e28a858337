#include "gui/screens/CardsScreen.h"

#include "core/services/AppContext.h"
#include "core/services/CardsService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/ListTile.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString missing = QStringLiteral("—");

QVBoxLayout *addLines(QVBoxLayout *column)
{
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    column->addLayout(lines);
    return lines;
}

QString heading(const QString &name, qsizetype count)
{
    return name + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

} // namespace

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
    m_templateTitle = controls::addTextField(column, QStringLiteral("Template title"));
    m_kind = controls::addDropDown(column, QStringLiteral("Kind"));
    m_kind->addItem(QStringLiteral("company"), QStringLiteral("company"));
    m_kind->addItem(QStringLiteral("event"), QStringLiteral("event"));
    m_createTemplate = controls::makeButton(QStringLiteral("Create template"), controls::ButtonStyle::Filled);
    column->addWidget(m_createTemplate, 0, Qt::AlignLeft);

    column->addSpacing(12);
    m_eventTitle = controls::addTextField(column, QStringLiteral("Event card title"));
    m_createEventCard
        = controls::makeButton(QStringLiteral("Create event card"), controls::ButtonStyle::Outlined);
    column->addWidget(m_createEventCard, 0, Qt::AlignLeft);

    m_statusLabel = widgets::plainLabel(QString());
    m_statusLabel->setObjectName(QStringLiteral("statusLine"));
    m_statusLabel->setAccessibleName(QStringLiteral("Status"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_statusLabel->hide();
    column->addWidget(m_statusLabel);

    column->addWidget(controls::makeDivider());

    m_templatesHeading = typography::makeMediumTitle(QString());
    m_templatesHeading->setObjectName(QStringLiteral("templatesHeading"));
    column->addWidget(m_templatesHeading);
    m_templateLines = addLines(column);
    m_eventCardsHeading = typography::makeMediumTitle(QString());
    m_eventCardsHeading->setObjectName(QStringLiteral("eventCardsHeading"));
    column->addWidget(m_eventCardsHeading);
    m_eventCardLines = addLines(column);
    m_assignmentsHeading = typography::makeMediumTitle(QString());
    m_assignmentsHeading->setObjectName(QStringLiteral("assignmentsHeading"));
    column->addWidget(m_assignmentsHeading);
    m_assignmentLines = addLines(column);

    connect(m_createTemplate, &QPushButton::clicked, this, [this] { this->createTemplate(); });
    connect(m_templateTitle, &QLineEdit::returnPressed, m_createTemplate, &QPushButton::click);
    connect(m_createEventCard, &QPushButton::clicked, this, [this] { this->createEventCard(); });
    connect(m_eventTitle, &QLineEdit::returnPressed, m_createEventCard, &QPushButton::click);

    showLists();
    load();
}

QString CardsScreen::templateTitle(const RowMap &row)
{
    if (hasValue(row, "title"))
        return memberText(row, "title");
    return memberText(row, "id", QStringLiteral("null"));
}

QString CardsScreen::assignmentTitle(const RowMap &row)
{
    return QStringLiteral("template ") + memberText(row, "template_id", QStringLiteral("null"));
}

QString CardsScreen::assignmentSubtitle(const RowMap &row)
{
    return QStringLiteral("user ") + memberText(row, "assignee_user_id", missing)
        + QStringLiteral(" · kiosk ") + memberText(row, "kiosk_id", missing);
}

void CardsScreen::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->show();
}

void CardsScreen::showLists()
{
    m_templatesHeading->setText(heading(QStringLiteral("Templates"), m_templates.size()));
    m_eventCardsHeading->setText(heading(QStringLiteral("Event cards"), m_eventCards.size()));
    m_assignmentsHeading->setText(heading(QStringLiteral("Assignments"), m_assignments.size()));

    widgets::clearLayout(m_templateLines);
    for (const RowMap &row : std::as_const(m_templates))
        m_templateLines->addWidget(templateLine(row));

    widgets::clearLayout(m_eventCardLines);
    for (const RowMap &row : std::as_const(m_eventCards)) {
        auto *line = new ListTile(memberText(row, "title"), memberText(row, "booth"));
        line->setObjectName(QStringLiteral("eventCardLine"));
        m_eventCardLines->addWidget(line);
    }

    widgets::clearLayout(m_assignmentLines);
    for (const RowMap &row : std::as_const(m_assignments)) {
        auto *line = new ListTile(assignmentTitle(row), assignmentSubtitle(row));
        line->setObjectName(QStringLiteral("assignmentLine"));
        m_assignmentLines->addWidget(line);
    }
}

QWidget *CardsScreen::templateLine(const RowMap &row)
{
    const QString title = templateTitle(row);
    auto *line = new ListTile(title, memberText(row, "card_kind"));
    line->setObjectName(QStringLiteral("templateLine"));

    auto *menuButton = controls::makeIconButton(icons::moreVertical, QStringLiteral("Assign template"));
    menuButton->setAccessibleName(QStringLiteral("Assign ") + title);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("assignMenu"));
    const QString templateId = memberText(row, "id", QStringLiteral("null"));
    connect(menu, &QMenu::aboutToShow, this, [this, menu, templateId] { fillAssignMenu(menu, templateId); });
    menuButton->setMenu(menu);
    line->setTrailing(menuButton);
    return line;
}

void CardsScreen::fillAssignMenu(QMenu *menu, const QString &templateId)
{
    menu->clear();
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster) {
        QAction *entry = menu->addAction(QStringLiteral("Assign → ") + member.email);
        connect(entry, &QAction::triggered, this,
                [this, userId = member.userId, templateId] { assign(userId, templateId); });
    }
}

QCoro::Task<> CardsScreen::load()
{
    CardsService *cards = m_context.cards.get();
    return m_actions.load(
        m_loads, [cards] { return cards->listAll(); },
        [this](CardLists lists) {
            m_templates = std::move(lists.templates);
            m_eventCards = std::move(lists.eventCards);
            m_assignments = std::move(lists.assignments);
            showLists();
        },
        // The lists keep what they showed.
        [](const Failure &failure) {
            qCDebug(lcCards).noquote() << QStringLiteral("[Cards] load: ") + failure.message;
        });
}

void CardsScreen::showOutcome(const Result<> &result, const QString &doneText)
{
    setStatus(result.isDone() ? doneText : result.message());
    load();
}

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

void CardsScreen::assign(const QString &userId, const QString &templateId)
{
    CardsService *cards = m_context.cards.get();
    m_actions.runAlongside(
        [cards, userId, templateId] { return cards->assignCard(userId, templateId); },
        [this](const Result<> &result) { showOutcome(result, QStringLiteral("Assigned")); });
}
