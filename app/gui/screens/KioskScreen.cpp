/*
 * Builds the kiosk form and the fleet list, and runs three actions: writing a configuration to
 * USB, programming the selected kiosk and claiming one by code. Each action goes through
 * m_actions, which drives the enabled state of the buttons, and ends on the status line; claiming
 * and programming then load the fleet again. Fleet rows reach the list through the pager, which
 * asks readFleetPage() for data and fleetTile() for the look of a row, and showFleet() follows
 * each page. The selected kiosk is remembered by id, apart from the list, so it outlasts a reload.
 */
#include "gui/screens/KioskScreen.h"

#include "core/config/ConsoleSettings.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/rules/FleetView.h"
#include "core/rules/KioskConfigDiff.h"
#include "core/rules/KioskPresence.h"
#include "core/services/AppContext.h"
#include "core/services/KioskService.h"
#include "core/services/OrgService.h"
#include "core/support/Logging.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TilePager.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The configuration the kiosk holds; null when it was never programmed.
Json programmedConfig(const RowMap &row)
{
    // A row without the member gives a null Json, and so does one whose member is null;
    // previewAndProgram() then compares the new configuration with nothing. The contains() check
    // has to come before at(), which needs the key to be present.
    return row.is_object() && row.contains("playlist_json") ? row.at("playlist_json") : Json();
}

} // namespace

// The callback handed to m_actions calls updateButtons(), which uses the three action buttons
// unchecked. Nothing may run through m_actions before the body has made them, which is one reason
// why loadFleet() comes last.
KioskScreen::KioskScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool) { updateButtons(); })
{
    setObjectName(QStringLiteral("kioskScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("USB kiosk program")));
    auto *note
        = new QLabel(QStringLiteral("Writes Lorvix-compatible kiosk_config.json (nested profile/offer). "
                                    "Mode must be send_only or send_receive."));
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    column->addWidget(note);

    m_displayName = controls::addTextField(column, QStringLiteral("Venue / display name"),
                                           QStringLiteral("Front Desk"));
    m_company = controls::addTextField(column, QStringLiteral("Company"), QStringLiteral("Demo Venue"));
    m_phone = controls::addTextField(column, QStringLiteral("Phone"), QStringLiteral("+15555550100"));
    m_email = controls::addTextField(column, QStringLiteral("Email"));
    m_website = controls::addTextField(column, QStringLiteral("Website"));
    m_purposeGate = controls::addTextField(column, QStringLiteral("Purpose gate"),
                                           QStringLiteral("Do you want to request a table?"));
    m_guestQuestion = controls::addTextField(column, QStringLiteral("Guest question 1"),
                                             QStringLiteral("Want email updates?"));

    // The second argument of addItem() is what formValues() hands on, not the visible label:
    // choosing "Send / receive" yields send_receive. Labels can be reworded freely, the data
    // strings cannot. The card kind below works the same way.
    m_mode = controls::addDropDown(column, QStringLiteral("Mode"));
    m_mode->addItem(QStringLiteral("Send only"), QStringLiteral("send_only"));
    m_mode->addItem(QStringLiteral("Send / receive"), QStringLiteral("send_receive"));
    m_cardKind = controls::addDropDown(column, QStringLiteral("Card kind"));
    m_cardKind->addItem(QStringLiteral("Company"), QStringLiteral("company"));
    m_cardKind->addItem(QStringLiteral("Event"), QStringLiteral("event"));

    m_offerBody = controls::addMultiLineField(column, QStringLiteral("Offer body"),
                                              QStringLiteral("10% off — code WYL10"), 2);
    m_expiresDays = controls::addTextField(column, QStringLiteral("Expires (days)"), QStringLiteral("90"));

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    m_writeUsb = controls::makeButton(QStringLiteral("Write USB config"), controls::ButtonStyle::Filled);
    m_program = controls::makeButton(QStringLiteral("Program selected kiosk (online)"),
                                     controls::ButtonStyle::Outlined);
    actions->addWidget(m_writeUsb);
    actions->addWidget(m_program);
    actions->addStretch(1);
    column->addLayout(actions);

    m_status = widgets::plainLabel(QStringLiteral("Ready"));
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_status);

    column->addWidget(controls::makeDivider());
    column->addWidget(typography::makeSectionHeading(QStringLiteral("Kiosk fleet")));

    auto *claimRow = new QHBoxLayout;
    claimRow->setSpacing(12);
    auto *claimField = new QWidget;
    auto *claimFieldLayout = new QVBoxLayout(claimField);
    claimFieldLayout->setContentsMargins(0, 0, 0, 0);
    m_claimCode = controls::addTextField(claimFieldLayout, QStringLiteral("Claim code"));
    m_claim = controls::makeButton(QStringLiteral("Claim unit"), controls::ButtonStyle::Filled);
    claimRow->addWidget(claimField, 1);
    claimRow->addWidget(m_claim, 0, Qt::AlignBottom);
    column->addLayout(claimRow);

    // Find a kiosk by name, code or status; the order chosen is kept for the next run.
    auto *fleetTools = new QHBoxLayout;
    fleetTools->setSpacing(12);
    auto *filterField = new QWidget;
    auto *filterLayout = new QVBoxLayout(filterField);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    m_filter = controls::addTextField(filterLayout, QStringLiteral("Filter kiosks"));
    m_filter->setPlaceholderText(QStringLiteral("Label, claim code or status"));
    m_filter->setClearButtonEnabled(true);
    auto *orderField = new QWidget;
    auto *orderLayout = new QVBoxLayout(orderField);
    orderLayout->setContentsMargins(0, 0, 0, 0);
    m_order = controls::addDropDown(orderLayout, QStringLiteral("Sort by"));
    m_order->addItem(QStringLiteral("Newest first"), fleetview::orderKey(fleetview::Order::Newest));
    m_order->addItem(QStringLiteral("Label"), fleetview::orderKey(fleetview::Order::Label));
    m_order->addItem(QStringLiteral("Last seen"), fleetview::orderKey(fleetview::Order::LastSeen));
    m_order->addItem(QStringLiteral("Offline first"), fleetview::orderKey(fleetview::Order::OfflineFirst));
    // The saved order is restored before currentIndexChanged is connected further down, so this
    // neither writes the setting back nor restarts the pager. findData() gives -1 for a key it
    // does not know, and the first entry, "Newest first", then stays chosen.
    if (m_context.settings) {
        const int remembered = m_order->findData(m_context.settings->listSort(QStringLiteral("fleet")));
        if (remembered >= 0)
            m_order->setCurrentIndex(remembered);
    }
    fleetTools->addWidget(filterField, 1);
    fleetTools->addWidget(orderField);
    column->addLayout(fleetTools);

    m_fleetCount = widgets::plainLabel(QString());
    m_fleetCount->setObjectName(QStringLiteral("fleetCount"));
    m_fleetCount->hide();
    column->addWidget(m_fleetCount);

    m_fleetList = new TileList(QStringLiteral("Kiosk fleet"));
    m_fleetList->setObjectName(QStringLiteral("fleetList"));
    m_fleetList->hide();
    column->addWidget(m_fleetList);
    // The backend filters and orders the fleet, a page at a time as the list scrolls.
    m_fleetPager = new TilePager(
        m_fleetList, fleetPageRows,
        [this](Json after, int rows) { return readFleetPage(std::move(after), rows); },
        [this](const RowMap &row) { return fleetTile(row, m_context.platform.clock()); });
    // Starts hidden because an empty list before the first read says nothing about the filter;
    // showFleet() decides when it appears.
    m_noMatch = new QLabel(QStringLiteral("No kiosk matches the filter."));
    m_noMatch->setObjectName(QStringLiteral("muted"));
    m_noMatch->hide();
    column->addWidget(m_noMatch);
    m_noOrgNote = new QLabel(QStringLiteral("Select an organization to manage kiosks."));
    m_noOrgNote->setObjectName(QStringLiteral("muted"));
    column->addWidget(m_noOrgNote);

    connect(m_writeUsb, &QPushButton::clicked, this, [this] { writeUsb(); });
    connect(m_program, &QPushButton::clicked, this, [this] { program(); });
    connect(m_claim, &QPushButton::clicked, this, [this] { claim(); });
    // Enter clicks the button instead of calling claim() directly: a disabled button ignores
    // click(), so Enter does nothing while an action is running.
    connect(m_claimCode, &QLineEdit::returnPressed, m_claim, &QPushButton::click);
    // The list reports a row number, which is turned into the kiosk's id at once, since row
    // numbers shift when the fleet is filtered, sorted or read again.
    connect(m_fleetList, &TileList::rowActivated, this,
            [this](int row) { select(m_fleetList->tiles()->row(row).key); });
    connect(m_fleetPager, &TilePager::pageRead, this, [this] { showFleet(); });
    connect(m_filter, &QLineEdit::textChanged, m_fleetPager, &TilePager::restartSoon);
    // The restart is enough to apply the new order, because readFleetPage() takes it from the
    // drop-down. Without settings the order still works but is not remembered.
    connect(m_order, &QComboBox::currentIndexChanged, this, [this] {
        if (m_context.settings)
            m_context.settings->rememberListSort(QStringLiteral("fleet"), m_order->currentData().toString());
        m_fleetPager->restart();
    });
    // Only the note follows the organisation; the fleet reloads after this screen's own actions.
    connect(m_context.org.get(), &OrgService::changed, this,
            [this] { m_noOrgNote->setVisible(!m_context.org->activeOrgId()); });

    // The signal above covers later changes only, so the note is set once here. The first load
    // follows when all widgets and connections are in place.
    m_noOrgNote->setVisible(!m_context.org->activeOrgId());
    updateButtons();
    loadFleet();
}

QString KioskScreen::status() const
{
    // The label is the only store of the status, so this returns exactly what the user sees,
    // "Ready" before any action.
    return m_status->text();
}

KioskFormValues KioskScreen::formValues() const
{
    // Texts are passed on as typed, neither trimmed nor converted: the expiry is still the string
    // "90" here. Judging them is left to the form code that buildConfig() calls.
    KioskFormValues values;
    values.displayName = m_displayName->text();
    values.company = m_company->text();
    values.phone = m_phone->text();
    values.email = m_email->text();
    values.website = m_website->text();
    values.offerBody = m_offerBody->toPlainText();
    values.expiresDays = m_expiresDays->text();
    values.purposeGate = m_purposeGate->text();
    values.guestQuestion = m_guestQuestion->text();
    values.mode = m_mode->currentData().toString();
    values.cardKind = m_cardKind->currentData().toString();
    values.selectedKioskId = m_selectedKioskId;
    return values;
}

QString KioskScreen::rowTitle(const RowMap &row)
{
    // The label wins, then the claim code, then the id: a kiosk with no label and the claim code
    // "AB12" is titled "AB12". The same title names the kiosk in the question asked before
    // programming.
    if (hasValue(row, "label"))
        return memberText(row, "label");
    if (hasValue(row, "claim_code"))
        return memberText(row, "claim_code");
    return memberText(row, "id", QStringLiteral("null"));
}

QString KioskScreen::rowSubtitle(const RowMap &row)
{
    // Both parts are always present, so a unit type "desk" without a status reads "desk · null".
    return memberText(row, "unit_type", QStringLiteral("null")) + QStringLiteral(" · ")
        + memberText(row, "status", QStringLiteral("null"));
}

QString KioskScreen::rowPresence(const RowMap &row, const QDateTime &now)
{
    // Both times are measured against the `now` passed in, so the two halves of the text agree. A
    // kiosk without a programming time gets the first half only.
    QString text = kioskpresence::statusText(kioskpresence::timestamp(row, "last_seen_at"), now);
    if (const std::optional<QDateTime> programmed = kioskpresence::timestamp(row, "programmed_at"))
        text += QStringLiteral(" · Programmed ") + kioskpresence::elapsed(*programmed, now);
    return text;
}

std::optional<KioskConfig> KioskScreen::buildConfig()
{
    // The result holds either a refusal text or the configuration. The early return rules out the
    // refusal, so the std::get at the end cannot throw. Callers need only stop on an empty return,
    // as the user has already been told why.
    KioskForm::Result result = KioskForm::_buildConfig(formValues(), m_environment);
    if (auto *refusal = std::get_if<QString>(&result)) {
        setStatus(*refusal);
        return std::nullopt;
    }
    return std::get<KioskConfig>(std::move(result));
}

void KioskScreen::setStatus(const QString &text)
{
    m_status->setText(text);
}

void KioskScreen::updateButtons()
{
    // The state is worked out afresh from both inputs, so this must be called whenever either
    // changes: m_actions does so through its callback, select() after storing an id. Programming
    // needs a selected kiosk; the other two actions do not.
    const bool busy = m_actions.isBusy();
    m_writeUsb->setEnabled(!busy);
    m_claim->setEnabled(!busy);
    m_program->setEnabled(!busy && m_selectedKioskId.has_value());
}

void KioskScreen::select(const QString &kioskId)
{
    // The id has to be stored before updateButtons() runs, because that is what enables the
    // program button.
    m_selectedKioskId = kioskId;
    m_fleetList->selectKey(kioskId);
    updateButtons();
}

TileRow KioskScreen::fleetTile(const RowMap &row, const QDateTime &now)
{
    TileRow tile;
    // The key comes back through rowActivated to select(), and from there it becomes the id sent
    // when programming, so it must stay the kiosk's id and not a display text.
    tile.key = memberText(row, "id", QStringLiteral("null"));
    tile.title = rowTitle(row);
    tile.subtitle = rowSubtitle(row);
    tile.badge = rowPresence(row, now);
    tile.toolTip = QStringLiteral("Claim code: ") + memberText(row, "claim_code", QStringLiteral("—"));
    return tile;
}

fleetview::Order KioskScreen::fleetOrder() const
{
    // A key that names no known order falls back to newest first.
    return fleetview::orderFromKey(m_order->currentData().toString()).value_or(fleetview::Order::Newest);
}

void KioskScreen::showFleet()
{
    // This counts the rows now in the list, so a filter without matches hides the list just as an
    // empty fleet does. The isLoaded() test below keeps the "no match" note away until a read has
    // succeeded.
    const bool empty = m_fleetList->tiles()->rowCount() == 0;
    m_fleetList->setVisible(!empty);
    // Rows filtered away, not a fleet without kiosks.
    m_noMatch->setVisible(empty && m_fleetPager->isLoaded() && !m_filter->text().trimmed().isEmpty());
    m_noOrgNote->setVisible(!m_context.org->activeOrgId());
    // A failed read goes to the debug log only; the status line keeps the outcome of the last
    // action.
    if (const std::optional<QString> failure = m_fleetPager->error())
        qCDebug(lcKiosk).noquote() << "[Kiosk] fleet:" << *failure;
    // The selection survives reloads, also when its row arrives with a later page.
    if (m_selectedKioskId && m_fleetList->currentKey() != *m_selectedKioskId)
        m_fleetList->selectKey(*m_selectedKioskId);
}

QCoro::Task<KeysetPage> KioskScreen::readFleetPage(Json after, int rows)
{
    // Filter and order are read from the widgets for each page. A change to either must therefore
    // restart the pager, or one list would mix pages from two different queries.
    return m_context.kiosk->fleetPage(m_filter->text(), fleetOrder(), std::move(after), rows);
}

void KioskScreen::loadFleet()
{
    // Rows and count line are separate reads, so either can arrive or fail without the other. Both
    // are needed after a claim, which can change the totals as well as the rows.
    m_fleetPager->reload();
    loadCounts();
}

QCoro::Task<void> KioskScreen::loadCounts()
{
    // The work captures the service and a time taken now, not the screen. m_countLoads tells
    // overlapping loads apart, so that an older answer does not replace a newer one.
    KioskService *kiosk = m_context.kiosk.get();
    return m_actions.load(
        m_countLoads, [kiosk, now = m_context.platform.clock()] { return kiosk->fleetCounts(now); },
        [this](const std::optional<FleetCounts> &counts) {
            // Without counts, or with a fleet of zero kiosks, the line is hidden instead of
            // showing zeros.
            m_fleetCount->setVisible(counts && counts->kiosks > 0);
            if (counts)
                m_fleetCount->setText(
                    kioskpresence::countLine(counts->kiosks, counts->online, counts->offlineOverAnHour));
        },
        // The line keeps what it said.
        [](const Failure &failure) {
            qCDebug(lcKiosk).noquote() << "[Kiosk] fleet counts:" << failure.message;
        });
}

void KioskScreen::claim()
{
    // Code and label are copied when the claim starts, so typing during the request does not alter
    // it. The label is the form's venue name, trimmed; the claim code goes out as typed.
    KioskService *kiosk = m_context.kiosk.get();
    m_actions.run([kiosk, code = m_claimCode->text(),
                   label = m_displayName->text().trimmed()] { return kiosk->claimKiosk(code, label); },
                  [this](const Result<> &result) {
                      // The fleet is loaded again after a failure too, so the list shows the
                      // backend's state whatever the outcome.
                      setStatus(result.isDone() ? QStringLiteral("Claimed") : result.message());
                      loadFleet();
                  });
}

void KioskScreen::program()
{
    // The check for a selected kiosk protects the dereference at the end of this method, whatever
    // the state of the button.
    if (m_actions.isBusy() || !m_selectedKioskId)
        return;
    std::optional<KioskConfig> config = buildConfig();
    if (!config)
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    previewAndProgram(std::move(*config), *m_selectedKioskId);
}

const RowMap *KioskScreen::fleetRow(const QString &kioskId) const
{
    // Null when the pager does not hold the row, for instance because the filter excludes it or
    // its page has not been read; callers must handle that.
    return m_fleetPager->row(kioskId);
}

QString KioskScreen::previewText(const QString &kioskTitle, bool changes)
{
    // For a kiosk titled "Lobby" this gives either Program “Lobby” with these changes? or the text
    // saying that nothing changes, which still offers to program it again.
    const QString named = QStringLiteral("“") + kioskTitle + QStringLiteral("”");
    return changes ? QStringLiteral("Program ") + named + QStringLiteral(" with these changes?")
                   : QStringLiteral("Nothing changes: ") + named
            + QStringLiteral(" already has this configuration. Program it again?");
}

// Both parameters are taken by value because the coroutine outlives its caller while the dialog is
// open; references could dangle after the first suspension.
QCoro::Task<void> KioskScreen::previewAndProgram(KioskConfig config, QString kioskId)
{
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    // Without a dialog service the user cannot be asked, and so nothing is programmed.
    if (!dialogs)
        co_return;
    // The pointer leads into the pager's rows, which a reload may replace while the dialog is
    // open, so it is used only before the co_await. Without a row the comparison starts from null
    // and the id stands in for the title.
    const RowMap *row = fleetRow(kioskId);
    QList<kioskconfigdiff::FieldChange> changes
        = kioskconfigdiff::differences(row ? programmedConfig(*row) : Json(), config.toJson());
    // The text has to be built before the next statement, which moves the changes into the dialog
    // and leaves nothing dependable for isEmpty() to test.
    const QString text = previewText(row ? rowTitle(*row) : kioskId, !changes.isEmpty());
    // A named task: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<bool> asking
        = dialogs->confirmChanges(QStringLiteral("Program kiosk"), text, std::move(changes),
                                  QStringLiteral("Cancel"), QStringLiteral("Program"));
    // An empty result means that the screen went away while the dialog was open. It is tested
    // first in the condition below, so that m_actions, a member of the screen, is not touched in
    // that case.
    const std::optional<bool> confirmed = co_await m_actions.whileAlive(std::move(asking));
    // The busy state is asked again because another action may have begun since program() checked
    // it. The kiosk programmed is the one named in the question, even if the selection has moved
    // on.
    if (!confirmed || !*confirmed || m_actions.isBusy())
        co_return;
    runProgram(std::move(config), kioskId);
}

void KioskScreen::runProgram(KioskConfig config, const QString &kioskId)
{
    KioskService *kiosk = m_context.kiosk.get();
    // The work owns its copies of the configuration and the id, so it does not depend on the form
    // or the selection while it runs.
    m_actions.run([kiosk, built = std::move(config), kioskId] { return kiosk->programKiosk(built, kioskId); },
                  [this](const Result<> &result) {
                      setStatus(result.isDone() ? QStringLiteral("Programmed online playlist_json")
                                                : result.message());
                      // Reading the fleet again refreshes the "Programmed" time on the tile and
                      // the stored configuration that the next preview compares with.
                      loadFleet();
                  });
}

void KioskScreen::writeUsb()
{
    if (m_actions.isBusy())
        return;
    // No kiosk has to be selected for this. A refusal is already on the status line, so returning
    // without a word is enough.
    std::optional<KioskConfig> config = buildConfig();
    if (!config)
        return;
    KioskService *kiosk = m_context.kiosk.get();
    m_actions.run([kiosk, built = std::move(*config)] { return kiosk->writeUsbConfig(built); },
                  [this](const Result<QString> &result) {
                      // On success the service's own text is shown unchanged; a failure gets a
                      // prefix. The fleet is not loaded again, unlike after claiming or
                      // programming online.
                      setStatus(result.isDone() ? result.value()
                                                : QStringLiteral("Write failed: ") + result.message());
                  });
}
