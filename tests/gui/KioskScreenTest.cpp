/*
 * Drives a real kiosk screen against a local backend and checks what the user sees next to what
 * was stored or written to disk. Each test seeds kiosk rows, opens the screen on the session's
 * context, works the widgets by their visible labels, then waits for answers that arrive through
 * the event loop. The backend object lasts for the whole run, while the signed-in session, with
 * its fake dialogs, drives and clock, is made anew for each test. Clocks, drives and dialog
 * answers have to be set before the click that uses them.
 */
#include "gui/screens/KioskScreen.h"
#include "core/config/ConsoleSettings.h"
#include "core/rules/KioskConfigDiff.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "gui/widgets/TileList.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <memory>

using supabase::Json;
using namespace Qt::StringLiterals;

namespace {

// Buttons are looked up by these texts, so rewording a button on the screen means changing it here
// as well.
const QString writeLabel = QStringLiteral("Write USB config");
const QString programLabel = QStringLiteral("Program selected kiosk (online)");
const QString claimLabel = QStringLiteral("Claim unit");

// Found by object name; null when the screen has no such child, which fleetRows checks for and
// clickRow does not.
TileList *fleetList(const KioskScreen &screen)
{
    return screen.findChild<TileList *>(QStringLiteral("fleetList"));
}

// The rows the fleet list holds, top to bottom; none while it is hidden.
QList<TileRow> fleetRows(const KioskScreen &screen)
{
    // isVisibleTo asks whether the list would show if the screen did, so the rows can also be read
    // from a screen that was never shown, as reopeningStartsAfresh does.
    const TileList *list = fleetList(screen);
    return list && list->isVisibleTo(&screen) ? list->tiles()->rows() : QList<TileRow>();
}

// Returns the first match from the top. A title may be empty: the kiosk stored with an empty label
// has one.
std::optional<TileRow> rowTitled(const KioskScreen &screen, const QString &title)
{
    for (const TileRow &row : fleetRows(screen)) {
        if (row.title == title)
            return row;
    }
    return std::nullopt;
}

// A missing row reads as no text, so a wait on it keeps waiting.
QString subtitleOf(const std::optional<TileRow> &row)
{
    return row ? row->subtitle : QString();
}

// The badge holds presence and programming time together, such as "Online · Programmed just now".
// A missing row reads as empty here too.
QString presenceOf(const std::optional<TileRow> &row)
{
    return row ? row->badge : QString();
}

// Clicks the row titled `title`, as the user would.
void clickRow(const KioskScreen &screen, const QString &title)
{
    TileList *list = fleetList(screen);
    // A title that is not listed gives -1, which the check below turns into a failure naming the
    // title.
    const int index
        = rowTitled(screen, title) ? list->tiles()->indexOfKey(rowTitled(screen, title)->key) : -1;
    // QVERIFY2 returns from this helper only. The failure is recorded, but the calling test runs
    // on to its next check.
    QVERIFY2(index >= 0, qPrintable(title));
    // visualRect answers in viewport coordinates, so the click must go to the viewport and not to
    // the list itself.
    const QRect rect = list->visualRect(list->tiles()->index(index));
    // The click lands left of the centre by a quarter of the width: in a row 400 pixels wide,
    // about 100 pixels from its left edge.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(rect.width() / 4, 0));
}

// A missing row also counts as not selected, so a test for "not selected" must first wait until
// the rows are there.
bool isSelected(const KioskScreen &screen, const QString &title)
{
    const std::optional<TileRow> row = rowTitled(screen, title);
    return row && fleetList(screen)->currentKey() == row->key;
}

// isHidden is true only for a label that was itself hidden, so a screen not yet shown still gives
// its count text.
QString fleetCount(const KioskScreen &screen)
{
    const auto *label = screen.findChild<QLabel *>(QStringLiteral("fleetCount"));
    return label && !label->isHidden() ? label->text() : QString();
}

// The button found is used without a null check, so the label must exist on the screen.
bool enabled(const QWidget &screen, const QString &label)
{
    return find::button(&screen, label)->isEnabled();
}

// An unreadable file gives a null value, and malformed text gives a discarded one instead of an
// exception. Neither is an object, so the caller's is_object check catches both.
Json readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Gives an empty string unless exactly one row has the code. The search is not limited to an
// organisation, so codes must be unique across the whole backend, which the suffixes see to.
QString kioskId(LocalBackend &backend, const QString &code)
{
    const Json rows = backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + code);
    return rows.size() == 1 ? QString::fromStdString(rows.at(0).at("id").get<std::string>()) : QString();
}

} // namespace

// Qt Test runs the private slots in order, with init before and cleanup after each test and each
// data row. Tests that expect exact row counts rely on the new member's organisation starting
// without kiosks.
class KioskScreenTest : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last: the settings folder outlives the backend and the
    // session.
    QTemporaryDir m_config;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<TestContext> m_session;
    // Set by addFleet and empty until then, so codes such as "BAR-" + m_suffix only find a row
    // after that call.
    QString m_suffix;

    // Three kiosks of the session's organisation: labelled, code only, and an empty label.
    void addFleet()
    {
        // Keeps the part before the @ sign: an address like k42@host would give k42 and the codes
        // BAR-k42, CODE-k42 and EMPTY-k42.
        m_suffix = LocalBackend::uniqueEmail(QStringLiteral("k")).section(QLatin1Char('@'), 0, 0);
        const std::string org = m_session->orgId.toStdString();
        const auto code = [this](const char *name) {
            return QString(QString::fromLatin1(name) + m_suffix).toStdString();
        };
        // The creation dates run backwards from March to January, which fixes the order on screen
        // as labelled, code only, empty label. Null and empty labels are separate cases: null
        // falls back to the claim code, an empty one stays an empty title.
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json::array({Json{{"org_id", org},
                                            {"claim_code", code("BAR-")},
                                            {"label", "Bar"},
                                            {"unit_type", "pad"},
                                            {"status", "claimed"},
                                            {"created_at", "2025-03-01T00:00:00Z"}},
                                       Json{{"org_id", org},
                                            {"claim_code", code("CODE-")},
                                            {"label", nullptr},
                                            {"unit_type", nullptr},
                                            {"status", "claimed"},
                                            {"created_at", "2025-02-01T00:00:00Z"}},
                                       Json{{"org_id", org},
                                            {"claim_code", code("EMPTY-")},
                                            {"label", ""},
                                            {"unit_type", "pad"},
                                            {"status", "programmed"},
                                            {"created_at", "2025-01-01T00:00:00Z"}}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings go to a folder of this run's own; nothing else in this process reads them
        // before.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // Made once and kept, so rows from earlier tests stay in the backend unless something
        // there removes them.
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
    }

    void init()
    {
        m_session = TestContext::forNewMember(*m_backend);
        // When this fails in init, Qt Test skips the test function, so no test runs without a
        // signed-in session.
        QVERIFY(m_session->signIn());
    }

    // Runs after the test function has returned, when its local screens are already gone. The
    // context they refer to must not be destroyed before them.
    void cleanup() { m_session.reset(); }

    void opensWithTheFormDefaultsAndProgramDisabled()
    {
        KioskScreen screen(*m_session->context);
        QCOMPARE(find::field<QLineEdit>(&screen, QStringLiteral("Venue / display name"))->text(),
                 QStringLiteral("Front Desk"));
        QCOMPARE(find::field<QLineEdit>(&screen, QStringLiteral("Expires (days)"))->text(),
                 QStringLiteral("90"));
        QCOMPARE(find::field<QPlainTextEdit>(&screen, QStringLiteral("Offer body"))->toPlainText(),
                 QStringLiteral("10% off — code WYL10"));
        QCOMPARE(screen.status(), QStringLiteral("Ready"));
        QVERIFY(enabled(screen, writeLabel));
        QVERIFY(enabled(screen, claimLabel));
        // No kiosk is selected yet, and programming needs one; writing and claiming do not.
        QVERIFY(!enabled(screen, programLabel));

        // Drop-down entries set the values the document carries.
        find::field<QComboBox>(&screen, QStringLiteral("Mode"))
            ->setCurrentText(QStringLiteral("Send / receive"));
        find::field<QComboBox>(&screen, QStringLiteral("Card kind"))->setCurrentText(QStringLiteral("Event"));
        // The shown text and the stored value differ: "Send / receive" is kept as send_receive,
        // "Event" as event.
        QCOMPARE(screen.formValues().mode, QStringLiteral("send_receive"));
        QCOMPARE(screen.formValues().cardKind, QStringLiteral("event"));
    }

    void fleetRowsSelectionAndClaim()
    {
        addFleet();
        KioskScreen screen(*m_session->context);
        screen.show();
        // The rows come from the backend asynchronously, so the size is polled while the event
        // loop runs.
        QTRY_COMPARE(fleetRows(screen).size(), 3);

        QStringList titles, subtitles;
        for (const TileRow &row : fleetRows(screen)) {
            titles.append(row.title);
            subtitles.append(row.subtitle);
        }
        QCOMPARE(titles, (QStringList{QStringLiteral("Bar"), QStringLiteral("CODE-") + m_suffix, QString()}));
        // A missing unit type is spelled out as "null" in the subtitle and not left blank.
        QCOMPARE(subtitles,
                 (QStringList{QStringLiteral("pad · claimed"), QStringLiteral("null · claimed"),
                              QStringLiteral("pad · programmed")}));

        clickRow(screen, QStringLiteral("Bar"));
        const QString barId = kioskId(*m_backend, QStringLiteral("BAR-") + m_suffix);
        // The selection follows the click at once, so no waiting is needed here.
        QCOMPARE(screen.selectedKioskId(), barId);
        QVERIFY(isSelected(screen, QStringLiteral("Bar")));
        QVERIFY(enabled(screen, programLabel));

        // Claiming: every action is disabled until the answer is in, then the list reloads and
        // the selection survives.
        const QString code = QStringLiteral("NEW-") + m_suffix;
        // The row has a claim code but no organisation, so it is not in this fleet until it is
        // claimed.
        m_backend->insert(QStringLiteral("biz_kiosks"), Json{{"claim_code", code.toStdString()}}); // waiting
        find::field<QLineEdit>(&screen, QStringLiteral("Claim code"))->setText(code);
        find::button(&screen, claimLabel)->click();
        // The event loop has not run since the click, so the busy state must be set inside the
        // click handler itself. A second click then finds the buttons disabled.
        QVERIFY(screen.isBusy());
        QVERIFY(!enabled(screen, writeLabel) && !enabled(screen, claimLabel)
                && !enabled(screen, programLabel));
        QTRY_COMPARE(screen.status(), QStringLiteral("Claimed"));
        // The status line and the list reload are waited for separately, because the reload may
        // end after "Claimed" is shown.
        QTRY_COMPARE(fleetRows(screen).size(), 4);
        // The label is the form's default venue name, which the claim gave to the new kiosk.
        QCOMPARE(fleetRows(screen).first().title, QStringLiteral("Front Desk")); // the new one, labelled
        QVERIFY(isSelected(screen, QStringLiteral("Bar")));
        QVERIFY(enabled(screen, programLabel));

        // An empty code still goes to the service, whose answer is shown; no kiosk without a
        // code is made.
        find::field<QLineEdit>(&screen, QStringLiteral("Claim code"))->setText(QStringLiteral("  "));
        // Two spaces count as an empty code. The status still reads "Claimed" from before, so the
        // end of the busy state is awaited before the new text is compared.
        find::button(&screen, claimLabel)->click();
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(screen.status(), QStringLiteral("Claim code required"));
        QTRY_COMPARE(fleetRows(screen).size(), 4);
    }

    void programsTheSelectedKiosk()
    {
        addFleet();
        KioskScreen screen(*m_session->context);
        screen.show();
        QTRY_COMPARE(fleetRows(screen).size(), 3);
        clickRow(screen, QStringLiteral("Bar"));
        // The answer must be queued before the click. With none queued the fake dialog acts as if
        // cancelled, which programShowsWhatChangesFirst relies on.
        m_session->confirmDialogs->nextAnswers = {true};
        find::button(&screen, programLabel)->click();
        QVERIFY(!enabled(screen, programLabel));
        QTRY_COMPARE(screen.status(), QStringLiteral("Programmed online playlist_json"));

        const QString barId = kioskId(*m_backend, QStringLiteral("BAR-") + m_suffix);
        const Json row
            = m_backend->select(QStringLiteral("biz_kiosks"), QStringLiteral("id=eq.") + barId).at(0);
        // The stored document names the kiosk it was sent to, not a generated id as in a file
        // written without a selection.
        QCOMPARE(QString::fromStdString(row.at("playlist_json").at("kiosk_id").get<std::string>()), barId);
        // The subtitle turns from claimed to programmed only when the list has been read again,
        // which may be after the status line changed.
        QTRY_COMPARE(subtitleOf(rowTitled(screen, QStringLiteral("Bar"))),
                     QStringLiteral("pad · programmed"));
        // Seen and programmed at the backend's time, which the console's clock agrees with.
        QCOMPARE(presenceOf(rowTitled(screen, QStringLiteral("Bar"))),
                 QStringLiteral("Online · Programmed just now"));
        // Programming one kiosk leaves the others alone: this one has still never reported.
        QCOMPARE(presenceOf(rowTitled(screen, QStringLiteral("CODE-") + m_suffix)),
                 QStringLiteral("Never seen"));
    }

    // Before anything is sent, the fields that would change are shown beside the kiosk's own.
    void programShowsWhatChangesFirst()
    {
        addFleet();
        FakeConfirmDialogs &dialogs = *m_session->confirmDialogs;
        KioskScreen screen(*m_session->context);
        // One instant for every build, so the offer's expiry stays on one day.
        screen.setEnvironment({[] { return KioskInstant(std::chrono::days(20440)); }, [] { return 7u; }});
        screen.show();
        QTRY_COMPARE(fleetRows(screen).size(), 3);
        clickRow(screen, QStringLiteral("Bar"));
        const QString barId = kioskId(*m_backend, QStringLiteral("BAR-") + m_suffix);
        // Asks the backend again on each call, so the tests below see what is stored at that
        // moment.
        const auto playlist = [&] {
            return m_backend->select(QStringLiteral("biz_kiosks"), QStringLiteral("id=eq.") + barId)
                .at(0)
                .at("playlist_json");
        };
        // Turns the latest request into lines of the form "field: now → next", with a dash for a
        // side that has no value. At least one request must have been made before this is called.
        const auto changes = [&dialogs] {
            QStringList lines;
            for (const kioskconfigdiff::FieldChange &change : dialogs.requests.last().changes)
                lines.append(change.field + QStringLiteral(": ") + change.now + QStringLiteral(" → ")
                             + change.next);
            return lines;
        };

        // Never programmed: everything is new. Cancel sends nothing.
        find::button(&screen, programLabel)->click();
        // Requests add up over the test, so the count tells which click opened the dialog: 1 is
        // cancelled, 2 confirmed, 3 unchanged, 4 edited.
        QTRY_COMPARE(dialogs.requests.size(), 1);
        QCOMPARE(dialogs.requests.last().title, QStringLiteral("Program kiosk"));
        QCOMPARE(dialogs.requests.last().text, QStringLiteral("Program “Bar” with these changes?"));
        QCOMPARE(dialogs.requests.last().confirmLabel, QStringLiteral("Program"));
        QCOMPARE(dialogs.requests.last().cancelLabel, QStringLiteral("Cancel"));
        QVERIFY(changes().contains(QStringLiteral("Venue / display name: — → Front Desk")));
        // Day 20440 counted from 1970-01-01 is 2025-12-18, and the form's default of 90 days leads
        // to 2026-03-18.
        QVERIFY(changes().contains(QStringLiteral("Offer expires: — → 2026-03-18")));
        // That nothing is sent cannot be polled for, so a write that should not happen gets 200 ms
        // to arrive before the backend is read.
        QTest::qWait(200);
        QVERIFY(playlist().is_null());
        QCOMPARE(screen.status(), QStringLiteral("Ready"));

        dialogs.nextAnswers = {true};
        find::button(&screen, programLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Programmed online playlist_json"));
        // The button is disabled while the screen is busy, and click() on a disabled button does
        // nothing, so the next dialog would never open.
        QTRY_VERIFY(!screen.isBusy());
        QTRY_COMPARE(subtitleOf(rowTitled(screen, QStringLiteral("Bar"))),
                     QStringLiteral("pad · programmed"));

        // The same form again: nothing differs, and the dialog says so.
        find::button(&screen, programLabel)->click();
        QTRY_COMPARE(dialogs.requests.size(), 3);
        QCOMPARE(dialogs.requests.last().text,
                 QStringLiteral("Nothing changes: “Bar” already has this configuration. Program it again?"));
        // This holds for the expiry date too only because the clock is fixed; with a running one,
        // a change of day between the two builds would show up as a difference.
        QVERIFY(dialogs.requests.last().changes.isEmpty());

        // Only what was edited, the kiosk's value beside the form's.
        find::field<QLineEdit>(&screen, QStringLiteral("Company"))->setText(QStringLiteral("Bar Co"));
        find::field<QPlainTextEdit>(&screen, QStringLiteral("Offer body"))
            ->setPlainText(QStringLiteral("Free tea"));
        find::field<QLineEdit>(&screen, QStringLiteral("Guest question 1"))->clear();
        find::field<QComboBox>(&screen, QStringLiteral("Mode"))
            ->setCurrentText(QStringLiteral("Send / receive"));
        find::button(&screen, programLabel)->click();
        QTRY_COMPARE(dialogs.requests.size(), 4);
        // The whole list is compared in order. Mode was edited last but comes first, so the
        // changes follow a field order of their own and not the order of editing. Fields that were
        // not touched must not appear.
        QCOMPARE(changes(),
                 (QStringList{QStringLiteral("Mode: send_only → send_receive"),
                              QStringLiteral("Company: Demo Venue → Bar Co"),
                              QStringLiteral("Offer body: 10% off — code WYL10 → Free tea"),
                              QStringLiteral("Guest question 1: Want email updates? → —")}));
        QTest::qWait(200);
        // No answer was queued for this dialog, so the backend must still hold the company name
        // from the confirmed round.
        QCOMPARE(memberText(playlist().at("profile"), "company_name"), QStringLiteral("Demo Venue"));
    }

    void fleetStatusByTheInjectedClock()
    {
        const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
        QDateTime clock = now;
        // Captured by reference, so assigning to the local variable later moves the time the
        // screen sees.
        m_session->context->platform.clock = [&clock] { return clock; };
        const std::string org = m_session->orgId.toStdString();
        const QString suffix = LocalBackend::uniqueEmail(QStringLiteral("s")).section(QLatin1Char('@'), 0, 0);
        // Newest first on screen: Edge, Late, Hour, Gone, New.
        const auto kiosk = [&](const char *label, qint64 secondsAgo, int createdDay) {
            // The label also starts the claim code, and the day of January sets the place in the
            // list: day 5 becomes "2025-01-05" and is the newest.
            Json row{{"org_id", org},
                     {"claim_code", QString(QString::fromLatin1(label) + suffix).toStdString()},
                     {"label", label},
                     {"status", "claimed"},
                     {"created_at",
                      QStringLiteral("2025-01-%1T00:00:00Z")
                          .arg(createdDay, 2, 10, QLatin1Char('0'))
                          .toStdString()}};
            // A negative age means never seen and is stored as null. Otherwise the age is taken
            // from the fixed noon: 300 seconds gives 11:55:00 UTC.
            row["last_seen_at"] = secondsAgo < 0
                ? Json(nullptr)
                : Json(now.addSecs(-secondsAgo).toString(Qt::ISODate).toStdString());
            row["programmed_at"] = nullptr; // the rows of one insert carry the same keys
            return row;
        };
        // Seen exactly 3600 seconds ago and programmed at 10:00, two hours before the fixed noon.
        Json hour = kiosk("Hour", 3600, 3);
        hour["status"] = "programmed";
        hour["programmed_at"] = "2026-12-17T10:00:00Z";
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json::array({kiosk("Edge", 300, 5), kiosk("Late", 301, 4), hour,
                                       kiosk("Gone", qint64(2) * 86400, 2), kiosk("New", -1, 1)}));

        KioskScreen screen(*m_session->context);
        screen.show();
        QTRY_COMPARE(fleetRows(screen).size(), 5);
        QStringList seen;
        for (const TileRow &row : fleetRows(screen))
            seen.append(row.title + QStringLiteral(": ") + row.badge);
        // Five minutes is the limit and still counts as online: 300 seconds reads "Online", 301
        // reads "Seen 5 min ago". A kiosk never programmed has no second part in its badge.
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("Edge: Online"), QStringLiteral("Late: Seen 5 min ago"),
                              QStringLiteral("Hour: Seen 1 h ago · Programmed 2 h ago"),
                              QStringLiteral("Gone: Seen 2 d ago"), QStringLiteral("New: Never seen")}));
        // Edge is the one online. Gone and New are over an hour, never seen counting as such.
        // Hour, at exactly 3600 seconds, is not over it, and Late is in neither group.
        QCOMPARE(fleetCount(screen), QStringLiteral("5 kiosks · 1 online · 2 offline over an hour"));

        // Offline first, on request: never seen, then the longest unseen.
        find::field<QComboBox>(&screen, QStringLiteral("Sort by"))
            ->setCurrentText(QStringLiteral("Offline first"));
        const auto titles = [&screen] {
            QStringList order;
            for (const TileRow &row : fleetRows(screen))
                order.append(row.title);
            return order;
        };
        QTRY_COMPARE(titles(),
                     (QStringList{QStringLiteral("New"), QStringLiteral("Gone"), QStringLiteral("Hour"),
                                  QStringLiteral("Late"), QStringLiteral("Edge")}));

        // A second later both edges are crossed.
        clock = now.addSecs(1);
        screen.reload();
        // Edge is now 301 seconds old and no longer online, and Hour is 3601 seconds old and joins
        // Gone and New.
        QTRY_COMPARE(fleetCount(screen), QStringLiteral("5 kiosks · 0 online · 3 offline over an hour"));
        QTRY_COMPARE(presenceOf(rowTitled(screen, QStringLiteral("Edge"))), QStringLiteral("Seen 5 min ago"));
        // The chosen order survives a reload: Edge was seen last and stays at the bottom.
        QCOMPARE(fleetRows(screen).last().title, QStringLiteral("Edge"));
    }

    // A fleet of several pages: the list reads a page at a time as it scrolls; the filter and each
    // order are applied by the backend, so they reach kiosks no page read so far holds; the count
    // line is the whole fleet's.
    void largeFleetPagesAndFiltersOnTheBackend()
    {
        const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
        m_session->context->platform.clock = [now] { return now; };
        // Ten hex digits keep the claim codes of separate runs apart. In the statement below,
        // creation time grows by a minute per unit, so unit 250 is the newest, and the case
        // without an else leaves the other units' last_seen_at null. The space in "n % 10" keeps
        // arg() from taking it for a place marker.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        // Units 001 to 250, the newest first numbered last; every tenth one seen a minute ago
        // (online), the rest never.
        m_backend->sql(
            QStringLiteral("insert into public.biz_kiosks "
                           "(org_id, claim_code, label, status, created_at, last_seen_at) "
                           "select '%1', 'P-%2-' || n, 'Unit ' || lpad(n::text, 3, '0'), 'claimed', "
                           "timestamptz '2025-01-01Z' + n * interval '1 minute', "
                           "case when n % 10 = 0 then timestamptz '%3' end "
                           "from generate_series(1, 250) n")
                .arg(m_session->orgId, tag, now.addSecs(-60).toString(Qt::ISODate)));
        KioskScreen screen(*m_session->context);
        screen.resize(900, 700);
        screen.show();
        TileList *list = fleetList(screen);
        // Only the first page is loaded, although 250 kiosks exist. With 100 rows to a page, the
        // list grows to 100, 200 and then 250.
        QTRY_COMPARE(list->tiles()->rowCount(), KioskScreen::fleetPageRows);
        QCOMPARE(fleetRows(screen).first().title, QStringLiteral("Unit 250"));
        // Every tenth of 250 gives 25 online; the other 225 were never seen and count as offline
        // over an hour. The figures are complete with just one page loaded.
        QTRY_COMPARE(fleetCount(screen), QStringLiteral("250 kiosks · 25 online · 225 offline over an hour"));
        QVERIFY(list->tiles()->hasMore());

        // Reaching the end asks for the next page. Each scroll waits for its rows, since the new
        // bottom exists only once they are in.
        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), 2 * KioskScreen::fleetPageRows);
        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), 250);
        QVERIFY(!list->tiles()->hasMore());
        QCOMPARE(fleetRows(screen).last().title, QStringLiteral("Unit 001"));
        QStringList titles;
        for (const TileRow &row : fleetRows(screen))
            titles.append(row.title);
        // A unit repeated at a page boundary would still give 250 rows while another was missing;
        // distinct titles rule that out.
        titles.removeDuplicates();
        QCOMPARE(titles.size(), 250);

        // By label the first page ends at unit 100; the filter finds units past it.
        find::field<QComboBox>(&screen, QStringLiteral("Sort by"))->setCurrentText(QStringLiteral("Label"));
        // Falling from 250 rows to one page shows that a new order starts again at the first page.
        QTRY_COMPARE(fleetRows(screen).size(), KioskScreen::fleetPageRows);
        QCOMPARE(fleetRows(screen).first().title, QStringLiteral("Unit 001"));
        QCOMPARE(fleetRows(screen).last().title, QStringLiteral("Unit 100"));
        auto *filter = find::field<QLineEdit>(&screen, QStringLiteral("Filter kiosks"));
        QTest::keyClicks(filter, QStringLiteral("unit 24"));
        // Matches units 240 to 249 whatever the case of the letters. The zero padding keeps "Unit
        // 024" out, as it does not contain "unit 24".
        QTRY_COMPARE(fleetRows(screen).size(), 10);
        QCOMPARE(fleetRows(screen).first().title, QStringLiteral("Unit 240"));
        // Ten matches fit in one page, so there is nothing further to read.
        QVERIFY(!list->tiles()->hasMore());
        // A kiosk found so is selected and programmed as any other.
        clickRow(screen, QStringLiteral("Unit 245"));
        QTRY_VERIFY(screen.selectedKioskId().has_value());
        QCOMPARE(screen.selectedKioskId(), kioskId(*m_backend, QStringLiteral("P-%1-245").arg(tag)));
        QCOMPARE(fleetCount(screen), QStringLiteral("250 kiosks · 25 online · 225 offline over an hour"));

        // Offline first over the page boundary: the 225 never seen, by label, then the online ones.
        filter->clear();
        find::field<QComboBox>(&screen, QStringLiteral("Sort by"))
            ->setCurrentText(QStringLiteral("Offline first"));
        // Going from ten rows to a full page shows that the filter no longer applies.
        QTRY_COMPARE(fleetRows(screen).size(), KioskScreen::fleetPageRows);
        QCOMPARE(fleetRows(screen).first().title, QStringLiteral("Unit 001"));
        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), 2 * KioskScreen::fleetPageRows);
        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), 250);
        // Positions count from 0, so 224 is the last of the 225 never seen and 225 the first
        // online one. The online units share one last-seen time and are ordered by label, from 010
        // to 250.
        QCOMPARE(fleetRows(screen).at(224).title, QStringLiteral("Unit 249"));
        QCOMPARE(fleetRows(screen).at(225).title, QStringLiteral("Unit 010"));
        QCOMPARE(fleetRows(screen).last().title, QStringLiteral("Unit 250"));
    }

    // The filter narrows the fleet by name, code or status; the order chosen outlives the screen.
    void filterAndRememberedOrder()
    {
        const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
        m_session->context->platform.clock = [now] { return now; };
        // Real settings, stored in this run's own folder, so the order picked on one screen can be
        // read back by the next.
        m_session->context->settings = std::make_unique<ConsoleSettings>();
        const std::string org = m_session->orgId.toStdString();
        const QString suffix = LocalBackend::uniqueEmail(QStringLiteral("f")).section(QLatin1Char('@'), 0, 0);
        // The lower-case "alder" is deliberate test data: sorting by character code would put it
        // after Birch and Cedar, while the label order expected below ignores case.
        const auto kiosk = [&](const char *label, const char *code, const char *status, const char *created,
                               const QDateTime &seen) {
            return Json{{"org_id", org},
                        {"claim_code", QString(QString::fromLatin1(code) + suffix).toStdString()},
                        {"label", label},
                        {"status", status},
                        {"created_at", created},
                        {"last_seen_at", seen.toString(Qt::ISODate).toStdString()}};
        };
        // Newest first: Cedar, alder, Birch.
        m_backend->insert(
            QStringLiteral("biz_kiosks"),
            Json::array({kiosk("Cedar", "C-", "programmed", "2025-03-01T00:00:00Z", now.addSecs(-60)),
                         kiosk("alder", "ANNEX-", "claimed", "2025-02-01T00:00:00Z", now.addDays(-2)),
                         kiosk("Birch", "B-", "claimed", "2025-01-01T00:00:00Z", now.addSecs(-7200))}));
        const auto titles = [](const KioskScreen &screen) {
            QStringList shown;
            for (const TileRow &row : fleetRows(screen))
                shown.append(row.title);
            return shown;
        };
        {
            // The block destroys the first screen before the second is built, so the second can
            // only get the order from the settings.
            KioskScreen screen(*m_session->context);
            screen.show();
            QTRY_COMPARE(titles(screen), (QStringList{u"Cedar"_s, u"alder"_s, u"Birch"_s}));
            auto *filter = find::field<QLineEdit>(&screen, QStringLiteral("Filter kiosks"));
            const auto noMatchShown = [&screen] {
                // Looks for the note by its text among all labels and also requires it to be
                // visible, so a note that exists but is hidden does not count.
                const QList<QLabel *> labels = screen.findChildren<QLabel *>();
                return std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
                    return label->text() == u"No kiosk matches the filter." && label->isVisible();
                });
            };
            // Each text matches through a different column: "BIR" the label, "annex" the claim
            // code ANNEX-, "PROGRAM" the status. In all three the case differs from the stored
            // value.
            filter->setText(QStringLiteral("BIR"));
            QTRY_COMPARE(titles(screen), QStringList{u"Birch"_s});
            filter->setText(QStringLiteral("annex"));
            QTRY_COMPARE(titles(screen), QStringList{u"alder"_s});
            filter->setText(QStringLiteral("PROGRAM"));
            QTRY_COMPARE(titles(screen), QStringList{u"Cedar"_s});
            filter->setText(QStringLiteral("nothing like it"));
            QTRY_COMPARE(titles(screen), QStringList());
            QTRY_VERIFY(noMatchShown());
            // The count line is the whole fleet's.
            QCOMPARE(fleetCount(screen), QStringLiteral("3 kiosks · 1 online · 2 offline over an hour"));
            filter->clear();
            QTRY_COMPARE(titles(screen).size(), 3);
            QVERIFY(!noMatchShown());

            find::field<QComboBox>(&screen, QStringLiteral("Sort by"))
                ->setCurrentText(QStringLiteral("Label"));
            QTRY_COMPARE(titles(screen), (QStringList{u"alder"_s, u"Birch"_s, u"Cedar"_s}));
        }
        // A new settings object reads the stored value, which is the key "label" and not the text
        // shown in the drop-down.
        QCOMPARE(ConsoleSettings().listSort(QStringLiteral("fleet")), QStringLiteral("label"));

        KioskScreen again(*m_session->context);
        again.show();
        // The remembered order is in the drop-down as soon as the screen is built, before any rows
        // arrive.
        QCOMPARE(find::field<QComboBox>(&again, QStringLiteral("Sort by"))->currentText(),
                 QStringLiteral("Label"));
        QTRY_COMPARE(titles(again), (QStringList{u"alder"_s, u"Birch"_s, u"Cedar"_s}));
        find::field<QComboBox>(&again, QStringLiteral("Sort by"))
            ->setCurrentText(QStringLiteral("Last seen"));
        // Most recent first: Cedar a minute ago, Birch two hours, alder two days.
        QTRY_COMPARE(titles(again), (QStringList{u"Cedar"_s, u"Birch"_s, u"alder"_s}));
        // The screen is still open here, so the order is saved when it is chosen and not when the
        // screen closes.
        QCOMPARE(ConsoleSettings().listSort(QStringLiteral("fleet")), QStringLiteral("last_seen"));
    }

    // Qt Test calls this first, by its _data suffix, and runs the test below once per row, each
    // time with a new session.
    void writesTheFileWhereItBelongs_data()
    {
        QTest::addColumn<QString>("target"); // "removable", "picked" or "documents"
        QTest::addColumn<bool>("selectKiosk");
        QTest::newRow("removable root, kiosk selected") << QStringLiteral("removable") << true;
        QTest::newRow("picked folder") << QStringLiteral("picked") << false;
        QTest::newRow("documents after cancel") << QStringLiteral("documents") << false;
    }

    void writesTheFileWhereItBelongs()
    {
        QFETCH(QString, target);
        QFETCH(bool, selectKiosk);
        const QString base = m_session->folder.filePath(
            target == QLatin1String("documents") ? QStringLiteral("Documents") : target);
        // The target decides what is prepared: a drive root, a queued folder answer, or neither.
        // With no drive and no answer the folder dialog counts as cancelled, and the file goes to
        // Documents.
        if (target == QLatin1String("removable")) {
            QDir().mkpath(base);
            m_session->removableDrives->roots = {base};
        } else if (target == QLatin1String("picked")) {
            m_session->fileDialogs->nextFolders.append(base);
        }
        addFleet();
        KioskScreen screen(*m_session->context);
        screen.show();
        QTRY_COMPARE(fleetRows(screen).size(), 3);
        if (selectKiosk)
            clickRow(screen, QStringLiteral("Bar"));

        find::button(&screen, writeLabel)->click();
        // The status line and the audit entry show the path with the platform's separators, so the
        // expected text is converted too.
        const QString file = QDir::toNativeSeparators(base + QStringLiteral("/Lorvix/kiosk_config.json"));
        QTRY_COMPARE(screen.status(), QStringLiteral("Wrote ") + file);
        QVERIFY(!screen.isBusy() && enabled(screen, writeLabel));

        const Json document = readJsonFile(file);
        QVERIFY(document.is_object());
        // A selected kiosk puts its own id in the file. Without one, the id is generated and only
        // its usb_ prefix can be checked.
        const QString id = QString::fromStdString(document.at("kiosk_id").get<std::string>());
        if (selectKiosk)
            QCOMPARE(id, kioskId(*m_backend, QStringLiteral("BAR-") + m_suffix));
        else
            QVERIFY2(id.startsWith(QStringLiteral("usb_")), qPrintable(id));
        // Only the end of the entry is compared; whatever the audit puts before the message is
        // left open.
        QVERIFY(m_session->context->audit->lines().first().endsWith(QStringLiteral("USB kiosk_config → ")
                                                                    + file));
    }

    void unwritableTargetShowsWriteFailed()
    {
        // The "drive" is a plain file: no folder can be made in it.
        const QString blocked = m_session->folder.filePath(QStringLiteral("not-a-folder"));
        // Opening for writing creates the file, and closing it leaves an empty one where the drive
        // root should be a folder.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_session->removableDrives->roots = {blocked};

        KioskScreen screen(*m_session->context);
        find::button(&screen, writeLabel)->click();
        QTRY_VERIFY(screen.status().startsWith(QStringLiteral("Write failed: ")));
        QVERIFY2(screen.status().contains(QStringLiteral("not-a-folder")), qPrintable(screen.status()));
        // A failed write must end the busy state as well, or the buttons would stay disabled until
        // the screen is reopened.
        QVERIFY(!screen.isBusy() && enabled(screen, writeLabel) && enabled(screen, claimLabel));
        // A write enters the audit only when it succeeds, as writesTheFileWhereItBelongs shows for
        // the other case.
        QVERIFY(m_session->context->audit->lines().isEmpty());
    }

    void dayCountOutOfRangeIsRefusedOnTheStatusLine()
    {
        // The drive is a usable one, so the day count alone can be what stops the write.
        m_session->removableDrives->roots = {m_session->folder.path()};
        KioskScreen screen(*m_session->context);
        find::field<QLineEdit>(&screen, QStringLiteral("Expires (days)"))
            ->setText(QStringLiteral("200000000"));
        find::button(&screen, writeLabel)->click();
        // Compared without waiting: the range is checked within the click, before any task starts.
        // 200000000 is twice the upper limit.
        QCOMPARE(screen.status(), QStringLiteral("Expires (days) must be between -100000000 and 100000000."));
        QVERIFY(!screen.isBusy());
        QVERIFY(!QFile::exists(m_session->folder.filePath(QStringLiteral("Lorvix"))));
    }

    void reopeningStartsAfresh()
    {
        addFleet();
        // Held by pointer so that the test can destroy it midway and open another on the same
        // context.
        auto screen = std::make_unique<KioskScreen>(*m_session->context);
        QTRY_COMPARE(fleetRows(*screen).size(), 3);
        clickRow(*screen, QStringLiteral("Bar"));
        find::field<QLineEdit>(screen.get(), QStringLiteral("Company"))->setText(QStringLiteral("Changed"));
        find::field<QComboBox>(screen.get(), QStringLiteral("Mode"))->setCurrentIndex(1);
        screen.reset();

        KioskScreen reopened(*m_session->context);
        QCOMPARE(find::field<QLineEdit>(&reopened, QStringLiteral("Company"))->text(),
                 QStringLiteral("Demo Venue"));
        QCOMPARE(reopened.formValues().mode, QStringLiteral("send_only"));
        // No value at all, as opposed to an empty id, stands for "nothing selected".
        QCOMPARE(reopened.selectedKioskId(), std::nullopt);
        QCOMPARE(reopened.status(), QStringLiteral("Ready"));
        QTRY_COMPARE(fleetRows(reopened).size(), 3);
        // Checked only after the rows are back, since a missing row would also read as not
        // selected.
        QVERIFY(!isSelected(reopened, QStringLiteral("Bar")));
    }

    void withoutAnOrganisation()
    {
        m_backend->sql(
            QStringLiteral("delete from public.biz_memberships where user_id = '%1'").arg(m_session->userId));
        // The context keeps the organisation it has read, so it must be refreshed, and the refresh
        // awaited, before the screen is built.
        waitForTask(m_session->context->org->refresh());
        KioskScreen screen(*m_session->context);
        screen.show();
        // Starts as false, so the test also fails when no label carries the text.
        bool noteShown = false;
        for (QLabel *label : screen.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Select an organization to manage kiosks."))
                noteShown = label->isVisible();
        }
        QVERIFY(noteShown);
        // The claim button stays usable without an organisation; the answer on the status line
        // tells the user why nothing was claimed.
        find::button(&screen, claimLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("No org"));
        QVERIFY(fleetRows(screen).isEmpty());
    }

    void resultsAfterClosingAreDropped()
    {
        auto screen = std::make_unique<KioskScreen>(*m_session->context);
        const QString code = QStringLiteral("GONE-")
            + LocalBackend::uniqueEmail(QStringLiteral("g")).section(QLatin1Char('@'), 0, 0);
        // Inserted without an organisation, so the query below, which asks for org_id and code
        // together, finds the row only after the claim has gone through.
        m_backend->insert(QStringLiteral("biz_kiosks"), Json{{"claim_code", code.toStdString()}}); // waiting
        find::field<QLineEdit>(screen.get(), QStringLiteral("Claim code"))->setText(code);
        find::button(screen.get(), claimLabel)->click();
        // Destroyed before the event loop runs again, so the answer is bound to arrive after the
        // screen is gone.
        screen.reset();
        // The claim completes on the backend and its result finds no screen to update.
        QTRY_COMPARE(m_backend
                         ->select(QStringLiteral("biz_kiosks"),
                                  QStringLiteral("org_id=eq.") + m_session->orgId
                                      + QStringLiteral("&claim_code=eq.") + code)
                         .size(),
                     size_t(1));
        // The audit belongs to the context, not the screen, so the claim is still recorded once.
        QTRY_COMPARE(m_session->context->audit->lines().size(), 1);
    }
};

QTEST_MAIN(KioskScreenTest)
#include "KioskScreenTest.moc"
