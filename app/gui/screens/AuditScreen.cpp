/*
 * Shows two lists, share events from the server and actions logged locally, and exports the
 * server's events to a file. The filter fields are turned into m_filter by applyFilter; load then
 * fetches the first page and loadOlder continues after the last row held. m_serverRows keeps the
 * raw rows, so a roster change can redraw them with new names without a request for them.
 * First-page and older-page requests have separate trackers, because a new first page makes an
 * older page in flight obsolete.
 */
#include "gui/screens/AuditScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/services/RosterNames.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Rows shown before a list scrolls inside the page.
constexpr int visibleLines = 10;

TileList *makeLines(const QString &accessibleName, const QString &placeholder)
{
    auto *list = new TileList(accessibleName);
    list->setRowFont(typography::monospaceFont(12));
    list->setPlaceholderText(placeholder);
    list->setMaximumVisibleRows(visibleLines);
    return list;
}

// The export as the screen runs it. Rows that cannot be read end it before the dialog: nothing
// was offered or written, and the screen shows nothing for it (it is only logged), so it ends
// as done without a file. A file that could not be made is the one failure shown.
QCoro::Task<Result<ShareAuditExport>> exportRows(AuditRemoteService *remote, bool excel, MemberNames names)
{
    // The co_await has to stay inside the try: an exception from the export surfaces there, and
    // only then does the catch see it.
    try {
        if (excel)
            co_return co_await remote->exportShareAuditExcel(std::move(names));
        co_return co_await remote->exportShareAuditCsv(std::move(names));
    } catch (const std::exception &error) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] export: ") + errorText(error);
    }
    co_return Result<ShareAuditExport>::done(ShareAuditExport{});
}

// "1,000" as the confirmation writes numbers.
QString countText(qsizetype count)
{
    // The locale is fixed, so 1000 reads "1,000" whatever the system's settings are.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qint64(count));
}

// Accepts the hyphenated form of 8-4-4-4-12 hex digits in either case, 36 characters in all, and
// nothing before or after it.
bool isUserId(const QString &text)
{
    static const QRegularExpression userId(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return userId.match(text).hasMatch();
}

} // namespace

AuditScreen::AuditScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool busy) {
        // The buttons do not exist yet when this callback is stored; it may run only after the
        // constructor body has made them.
        m_exportButton->setEnabled(!busy);
        m_exportExcelButton->setEnabled(!busy);
    })
{
    setObjectName(QStringLiteral("auditScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    auto *header = new QHBoxLayout;
    header->addWidget(typography::makeTitle(QStringLiteral("Audit log")));
    header->addStretch(1);
    m_exportButton
        = controls::makeButton(QStringLiteral("Export share audit CSV"), controls::ButtonStyle::Outlined);
    m_exportExcelButton
        = controls::makeButton(QStringLiteral("Export share audit Excel"), controls::ButtonStyle::Outlined);
    auto *refresh = controls::makeIconButton(icons::refresh, QStringLiteral("Refresh"));
    header->addWidget(m_exportButton);
    header->addWidget(m_exportExcelButton);
    header->addWidget(refresh);
    column->addLayout(header);

    column->addWidget(typography::makeMediumTitle(QStringLiteral("Server (biz_share_audit)")));
    auto *filters = new QHBoxLayout;
    m_memberFilter = new QLineEdit;
    m_memberFilter->setObjectName(QStringLiteral("memberFilter"));
    m_memberFilter->setAccessibleName(QStringLiteral("Filter by member"));
    m_memberFilter->setPlaceholderText(QStringLiteral("All members"));
    m_memberFilter->setClearButtonEnabled(true);
    // Kept as a member so that a roster change can replace the suggestions without building a new
    // completer.
    m_memberChoices = new QStringListModel(this);
    auto *completer = new QCompleter(m_memberChoices, m_memberFilter);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    m_memberFilter->setCompleter(completer);
    m_directionFilter = new QComboBox;
    m_directionFilter->setObjectName(QStringLiteral("directionFilter"));
    m_directionFilter->setAccessibleName(QStringLiteral("Filter by direction"));
    m_directionFilter->addItem(QStringLiteral("Any direction"), QString());
    // The item data, not the label, is what applyFilter reads as the direction.
    for (const QString &direction : {QStringLiteral("inbound"), QStringLiteral("outbound")})
        m_directionFilter->addItem(direction, direction);
    filters->addWidget(m_memberFilter, 1);
    filters->addWidget(m_directionFilter);
    column->addLayout(filters);
    m_serverList = makeLines(QStringLiteral("Server share audit"), QStringLiteral("No server events."));
    m_serverList->setObjectName(QStringLiteral("serverLines"));
    column->addWidget(m_serverList);

    column->addWidget(controls::makeDivider());
    column->addWidget(typography::makeMediumTitle(QStringLiteral("Local Kestrin actions")));
    m_localList = makeLines(QStringLiteral("Local Kestrin actions"), QStringLiteral("No local events yet."));
    m_localList->setObjectName(QStringLiteral("localLines"));
    column->addWidget(m_localList);
    column->addStretch(1);

    m_messageBar = new TransientMessageBar(this);

    // The list asks for more rows through this callback, which leads to the page after the last
    // row held.
    m_serverList->tiles()->setFetcher([this] { loadOlder(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportShareAudit(false); });
    connect(m_exportExcelButton, &QPushButton::clicked, this, [this] { exportShareAudit(true); });
    connect(refresh, &QToolButton::clicked, this, &AuditScreen::refresh);
    // Fires on Enter and also when the field loses focus, often with the text unchanged;
    // applyFilter returns early in that case.
    connect(m_memberFilter, &QLineEdit::editingFinished, this, &AuditScreen::applyFilter);
    // Picking a suggestion applies at once. The text is set here first because applyFilter reads
    // the field, not the argument.
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this,
            [this](const QString &email) {
                m_memberFilter->setText(email);
                applyFilter();
            });
    // Connected after the items were added: the first item put into an empty combo box changes its
    // index and would already start a load.
    connect(m_directionFilter, &QComboBox::currentIndexChanged, this, &AuditScreen::applyFilter);
    connect(m_context.audit.get(), &AuditService::changed, this, &AuditScreen::showLocalLines);
    // Members are named from the roster, which may arrive after the rows.
    connect(m_context.org.get(), &OrgService::changed, this, [this] {
        updateMemberChoices();
        // Drawn again from the rows loaded; a page in flight is asked for again.
        m_pageLoads.invalidate();
        showServerRows();
        showLocalLines();
    });

    // Runs last, when the widgets and connections exist. The server list starts empty and is
    // filled when the load delivers its rows.
    updateMemberChoices();
    showServerRows();
    showLocalLines();
    load();
}

QString AuditScreen::serverLine(const RowMap &row, const MemberNames &names)
{
    // The line has the form "created_at · share_mode · actor name · direction". A row without an
    // actor shows "null" in place of the name.
    const QString null = QStringLiteral("null");
    const QString actor = memberText(row, "actor_user_id");
    return memberText(row, "created_at", null) + QStringLiteral(" · ") + memberText(row, "share_mode", null)
        + QStringLiteral(" · actor ") + (actor.isEmpty() ? null : names.nameOf(actor)) + QStringLiteral(" · ")
        + memberText(row, "direction");
}

void AuditScreen::updateMemberChoices()
{
    QStringList emails;
    for (const RosterMember &member : m_context.org->roster())
        emails.append(member.email);
    emails.sort(Qt::CaseInsensitive);
    m_memberChoices->setStringList(emails);
}

void AuditScreen::applyFilter()
{
    // Builds the new filter apart from m_filter, so the two can be compared before anything is
    // fetched. The typed member must equal a whole e-mail address, ignoring case; the completer
    // suggests on any part of one, but a part alone selects nobody.
    ShareAuditFilter filter;
    filter.direction = m_directionFilter->currentData().toString();
    const QString member = m_memberFilter->text().trimmed();
    if (!member.isEmpty()) {
        for (const RosterMember &roster : m_context.org->roster()) {
            if (roster.email.compare(member, Qt::CaseInsensitive) == 0)
                filter.actorUserId = roster.userId;
        }
        // A member who left is found by the id the tooltips show.
        if (filter.actorUserId.isEmpty() && isUserId(member))
            filter.actorUserId = member.toLower();
        if (filter.actorUserId.isEmpty()) {
            // Nobody by that name: no row can be theirs.
            m_filter = filter;
            m_matchesNobody = true;
            // Replies still on their way belong to the previous filter and must not refill the
            // list being emptied.
            m_serverLoads.invalidate();
            m_pageLoads.invalidate();
            m_serverRows.clear();
            showServerRows();
            return;
        }
    }
    // Skips the request when nothing changed, except after a search that matched nobody. Such a
    // search stores an empty actor id, so clearing the field gives an equal filter although the
    // rows were dropped; the flag forces the load that brings them back.
    if (!m_matchesNobody && filter.actorUserId == m_filter.actorUserId
        && filter.direction == m_filter.direction)
        return;
    // Must be set before load(), which copies m_filter into its request.
    m_filter = filter;
    m_matchesNobody = false;
    load();
}

void AuditScreen::refresh()
{
    // After a search that matched nobody the stored filter has no actor id, so loading would ask
    // for rows that are not limited to the member typed.
    if (!m_matchesNobody)
        load();
}

QCoro::Task<> AuditScreen::load()
{
    // The request captures this pointer and a copy of the filter, so later edits to the fields do
    // not alter it.
    AuditRemoteService *remote = m_context.auditRemote.get();
    // An older page in flight continues the list that is about to be replaced.
    m_pageLoads.invalidate();
    return m_actions.load(
        m_serverLoads,
        [remote, filter = m_filter] { return remote->loadShareAuditPage(filter, std::nullopt); },
        [this](QList<RowMap> rows) {
            m_serverRows = std::move(rows);
            showServerRows();
        },
        // The list shown before stays.
        [this](const Failure &failure) {
            m_serverList->tiles()->pageFailed();
            qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] share audit: ") + failure.message;
        });
}

QCoro::Task<> AuditScreen::loadOlder()
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    // The last row held marks where the next page begins; with no rows held, the request is the
    // same as for a first page.
    std::optional<RowMap> after;
    if (!m_serverRows.isEmpty())
        after = m_serverRows.last();
    return m_actions.load(
        m_pageLoads, [remote, filter = m_filter, after] { return remote->loadShareAuditPage(filter, after); },
        [this](QList<RowMap> rows) {
            // Names are looked up when the rows arrive, not when they were requested, so a roster
            // that came in between is used.
            const MemberNames names = rosterNames(m_context.org->roster());
            QList<TileRow> tiles;
            tiles.reserve(rows.size());
            for (const RowMap &row : std::as_const(rows))
                tiles.append({memberText(row, "id"), serverLine(row, names), QString(),
                              memberText(row, "actor_user_id")});
            // Counted before the rows are moved away on the next line. A page shorter than the
            // limit is the last one.
            const bool more = rows.size() == AuditRemoteService::screenLimit;
            m_serverRows.append(std::move(rows));
            m_serverList->tiles()->appendRows(std::move(tiles), more);
        },
        // The next scroll to the end asks again.
        [this](const Failure &failure) {
            m_serverList->tiles()->pageFailed();
            qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] older rows: ") + failure.message;
        });
}

// Redraws from the rows held, without a request. Whether more may follow is worked out from the
// count: with a limit of L, L or 2L rows suggest another page, while L + 3 mean that the last page
// came back short. If the history ends exactly on a full page, one further request returns nothing
// and loadOlder then marks the end.
void AuditScreen::showServerRows()
{
    const MemberNames names = rosterNames(m_context.org->roster());
    QList<TileRow> tiles;
    tiles.reserve(m_serverRows.size());
    for (const RowMap &row : std::as_const(m_serverRows))
        tiles.append(
            {memberText(row, "id"), serverLine(row, names), QString(), memberText(row, "actor_user_id")});
    // A full first page (or more) may have older rows behind it.
    const bool more = m_serverRows.size() >= AuditRemoteService::screenLimit
        && m_serverRows.size() % AuditRemoteService::screenLimit == 0;
    m_serverList->tiles()->setRows(std::move(tiles), more);
}

void AuditScreen::showLocalLines()
{
    // Rebuilds the whole list on each change, as the names in older lines can change along with
    // the roster.
    const MemberNames names = rosterNames(m_context.org->roster());
    const QStringList lines = m_context.audit->lines();
    QList<TileRow> tiles;
    tiles.reserve(lines.size());
    // Local lines have no id of their own, so the position serves as the tile's id.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString named = names.withEmails(lines[i]);
        // The line as it was logged, with the ids.
        tiles.append({QString::number(i), named, QString(), named != lines[i] ? lines[i] : QString()});
    }
    m_localList->tiles()->setRows(std::move(tiles));
}

void AuditScreen::exportShareAudit(bool excel)
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    // The names are taken from the roster at the click and travel with the export, so a roster
    // change while it runs does not affect the file.
    m_actions.run([remote, excel,
                   names = rosterNames(m_context.org->roster())] { return exportRows(remote, excel, names); },
                  [this](const Result<ShareAuditExport> &result) {
                      // A failure must be ruled out before value() is read.
                      if (result.isFailed()) {
                          m_messageBar->showMessage(result.message());
                          return;
                      }
                      const ShareAuditExport &written = result.value();
                      // An empty path means that no file was written, as when exportRows caught an
                      // error, and nothing is shown. Otherwise 1000 rows give "Exported 1,000
                      // newest share-audit rows to" and the path. Both arguments go in with one
                      // arg() call, so a "%1" within the path is not replaced.
                      if (!written.path.isEmpty())
                          m_messageBar->showMessage(
                              QStringLiteral("Exported %1 newest share-audit rows to %2")
                                  .arg(countText(written.rows), written.path));
                  });
}
