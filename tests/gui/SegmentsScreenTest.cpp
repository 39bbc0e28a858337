/*
 * Checks SegmentsScreen from the outside: it finds buttons and labels by text or object name,
 * clicks them, and compares what the screen shows with the backend rows, the audit log and the
 * recorded dialog requests. Some cases run on an empty configuration without an organisation, the
 * others on the shared local backend under a newly made user and organisation, so rows of other
 * cases do not disturb their counts. Dialog answers are queued before the click that uses them;
 * with holdAnswers set, a dialog stays open until release() and the state in between can be
 * examined. Most results arrive later, so they are awaited with the QTRY macros.
 */
#include "gui/screens/SegmentsScreen.h"
#include "core/config/ConsoleSettings.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/CrmService.h"
#include "core/services/OrgService.h"
#include "gui/widgets/BottomPanel.h"
#include "gui/widgets/TileList.h"
#include "testlib/LocalBackend.h"
#include "testlib/TestContext.h"
#include "testlib/XlsxChecker.h"

#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Returns the first button with exactly this text, hidden ones included, or null; the check that
// no "Undo import" is left relies on the null. The root matters: the screen and the check panel
// each have a "Cancel", and passing the panel picks the panel's own.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// A segment line keeps its name and count in child labels, so it is looked up by accessible name.
// The result is null until the first load has built the lines, which is why callers wait for it
// before clicking.
QPushButton *segmentLine(QWidget *root, const QString &name)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>(u"segmentLine"_s)) {
        if (candidate->accessibleName() == name)
            return candidate;
    }
    return nullptr;
}

// "name=count" for every segment line, top to bottom.
QStringList segmentTexts(QWidget *root)
{
    // Stays empty while no line exists, which tells "not loaded yet" apart from five lines with a
    // count of zero.
    QStringList texts;
    for (QPushButton *line : root->findChildren<QPushButton *>(u"segmentLine"_s)) {
        texts.append(line->findChild<QLabel *>(u"segmentName"_s)->text() + u'='
                     + line->findChild<QLabel *>(u"segmentCount"_s)->text());
    }
    return texts;
}

// An absent, hidden or empty label gives an empty string, so comparing with QString() means that
// the user sees no text. Visibility is asked relative to the root, so the answer is also right for
// a screen that was never shown.
QString labelText(QWidget *root, const QString &objectName)
{
    auto *label = root->findChild<QLabel *>(objectName);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

// True only if all three actions are free. It is not the negation of buttonsDisabled: with one
// button on and two off both return false, so a half-switched state fails either check.
bool buttonsEnabled(QWidget *screen)
{
    return button(screen, u"Ingest bin JSONL files"_s)->isEnabled()
        && button(screen, u"Import contacts CSV"_s)->isEnabled()
        && button(screen, u"Drain outbox"_s)->isEnabled();
}

bool buttonsDisabled(QWidget *screen)
{
    return !button(screen, u"Ingest bin JSONL files"_s)->isEnabled()
        && !button(screen, u"Import contacts CSV"_s)->isEnabled()
        && !button(screen, u"Drain outbox"_s)->isEnabled();
}

// Reads the fixture as raw bytes, without text translation, so that its encoding and line ends
// reach the import unchanged. An unreadable fixture aborts the whole run, as no result after that
// would mean anything.
QByteArray importFixture(const QString &name)
{
    QFile file(qEnvironmentVariable("KESTRIN_SOURCE_DIR") + u"/tests/data/import/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// The texts of the check panel's labels or field drop-downs named `objectName`, top to bottom.
QStringList panelTexts(QWidget *panel, const QString &objectName)
{
    // An object name belongs either to labels or to drop-downs, so one of the two loops normally
    // adds nothing. For drop-downs the current choice is taken, which is what an import would use.
    QStringList texts;
    for (QLabel *label : panel->findChildren<QLabel *>(objectName))
        texts.append(label->text());
    for (QComboBox *box : panel->findChildren<QComboBox *>(objectName))
        texts.append(box->currentText());
    return texts;
}

// All five segments in screen order. An organisation without contacts shows these lines too, so
// waiting for this list means waiting for the first load.
const QStringList zeroCounts{u"Offer responders=0"_s, u"Kiosk walk-ins=0"_s, u"Waitlist=0"_s, u"Mailing=0"_s,
                             u"Hot leads=0"_s};

} // namespace

// Each case creates its own context and screen and can run alone. Qt Test pairs a slot ending in
// _data with the slot of the same name without the ending and runs that one once per row.
class SegmentsScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withoutOrganisation();
    void cancelledDialogsChangeNothing();
    void busyFromTheIngestDialogOn();
    void unreadableFilesAreReported_data();
    void unreadableFilesAreReported();
    void emptySegmentPanelExportsThroughTheDialog();
    void excelExportHoldsTheBusyFlag();
    void panelDismissedByEscape();
    void resultsAfterTheScreenIsGoneAreDropped();
    void againstTheBackend();
    void segmentPanelListsPagesAndFiltersTheWindow();
    void checkPanelImportsASpreadsheetFile();
    void checkPanelDecidesDuplicatesAndImportsCanBeUndone();
    void checkPanelRereadsAnotherEncodingAndRemembersTheColumns();
    void cancelStopsAfterTheBatchInFlight_data();
    void cancelStopsAfterTheBatchInFlight();
};

// Without an organisation each of the three actions must end with a status line of its own and
// leave the buttons usable.
void SegmentsScreenTest::withoutOrganisation()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    SegmentsScreen screen(**harness);
    screen.show();
    // The load still finishes and shows zeros rather than leaving the list empty.
    QTRY_COMPARE(segmentTexts(&screen), zeroCounts);
    QCOMPARE(labelText(&screen, u"pendingText"_s), u"CRM outbox pending: 0"_s);
    QCOMPARE(labelText(&screen, u"statusText"_s), QString());

    // The file itself is valid, so the message can only come from the missing organisation.
    harness->fileDialogs->nextFiles.append(QList<PickedFile>{{u"bins.jsonl"_s, "{\"id\":1}\n"}});
    button(&screen, u"Ingest bin JSONL files"_s)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"Sign in and select an org"_s);
    QVERIFY(buttonsEnabled(&screen));

    harness->fileDialogs->nextFiles.append(QList<PickedFile>{{u"people.csv"_s, "name\nAda\n"}});
    button(&screen, u"Import contacts CSV"_s)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"No org"_s);

    button(&screen, u"Drain outbox"_s)->click();
    // The drain has no message about the organisation: it finds nothing to do and says so.
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"Drained 0"_s);
    // Nothing was written without an organisation, so nothing was logged either.
    QVERIFY((*harness)->audit->lines().isEmpty());

    // Two requests for three clicks, because the drain opens no dialog.
    QCOMPARE(harness->fileDialogs->openRequests.size(), 2);
    QCOMPARE(harness->fileDialogs->openRequests[0].first, (QStringList{u"jsonl"_s, u"json"_s, u"txt"_s}));
    // The ingest, which can take several files in one run, sets the second value of its request;
    // the CSV import leaves it unset.
    QVERIFY(harness->fileDialogs->openRequests[0].second);
    QCOMPARE(harness->fileDialogs->openRequests[1].first, (QStringList{u"csv"_s, u"tsv"_s, u"txt"_s}));
    QVERIFY(!harness->fileDialogs->openRequests[1].second);
}

// Puts a known text on the status line first, then cancels dialogs in two ways: with no answer
// queued and with an empty list of files. The text has to survive all of them.
void SegmentsScreenTest::cancelledDialogsChangeNothing()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    SegmentsScreen screen(**harness);
    QTRY_COMPARE(segmentTexts(&screen).size(), 5);
    // "Drained 0" serves as the marker. Starting from an empty status line, a cancel that wrongly
    // cleared the text would go unnoticed.
    button(&screen, u"Drain outbox"_s)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"Drained 0"_s);

    // Empty queues answer as cancelled dialogs.
    button(&screen, u"Ingest bin JSONL files"_s)->click();
    QTRY_VERIFY(buttonsEnabled(&screen));
    button(&screen, u"Import contacts CSV"_s)->click();
    // An empty list is a dialog that answered with no files, as opposed to one without any queued
    // answer.
    harness->fileDialogs->nextFiles.append(QList<PickedFile>{});
    button(&screen, u"Import contacts CSV"_s)->click();
    // Counts the requests first, so that the check below cannot pass merely because a dialog was
    // never asked for.
    QTRY_COMPARE(harness->fileDialogs->openRequests.size(), 3);
    // Nothing signals that nothing happened, so a late change of the status gets a short time to
    // appear.
    QTest::qWait(50);
    QCOMPARE(labelText(&screen, u"statusText"_s), u"Drained 0"_s);
    QVERIFY(buttonsEnabled(&screen));
}

// The busy flag has to cover the time the dialog is open, not just the work after it; otherwise a
// second action could start while the user is still choosing a file.
void SegmentsScreenTest::busyFromTheIngestDialogOn()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    harness->fileDialogs->holdAnswers = true;
    SegmentsScreen screen(**harness);
    QVERIFY(buttonsEnabled(&screen));
    button(&screen, u"Ingest bin JSONL files"_s)->click();
    // Compared without retrying: dialog, busy flag and disabled buttons must all be in place when
    // click() returns.
    QCOMPARE(harness->fileDialogs->openDialogs(), 1);
    QVERIFY(screen.isBusy());
    QVERIFY(buttonsDisabled(&screen));
    // No file is queued, so the released dialog answers as cancelled and the flag has to be given
    // back on that path too.
    harness->fileDialogs->release();
    QTRY_VERIFY(!screen.isBusy());
    QVERIFY(buttonsEnabled(&screen));
    QCOMPARE(labelText(&screen, u"statusText"_s), QString()); // cancelled

    // The import holds it as well, so an ingest cannot overlap it.
    button(&screen, u"Import contacts CSV"_s)->click();
    QCOMPARE(harness->fileDialogs->openDialogs(), 1);
    QVERIFY(screen.isBusy());
    QVERIFY(buttonsDisabled(&screen));
    harness->fileDialogs->release();
    QTRY_VERIFY(!screen.isBusy());
    QVERIFY(buttonsEnabled(&screen));
}

// A picked file that cannot be read ends the run with a plain status line that names it;
// nothing is written and the buttons are free again. (A CSV file that is not UTF-8 opens the
// check panel: checkPanelImportsASpreadsheetFile.)
void SegmentsScreenTest::unreadableFilesAreReported_data()
{
    // Each row gives the button to click, the file, and the exact status text expected.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes"); // null: the dialog cannot read the picked file
    QTest::addColumn<QString>("status");

    QTest::newRow("CSV that cannot be read") << u"Import contacts CSV"_s << u"gone.csv"_s << QByteArray()
                                             << u"Cannot read “gone.csv”: No such file or directory"_s;
    QTest::newRow("bin file that cannot be read")
        << u"Ingest bin JSONL files"_s << u"gone.jsonl"_s << QByteArray()
        << u"Cannot read “gone.jsonl”: No such file or directory"_s;
}

void SegmentsScreenTest::unreadableFilesAreReported()
{
    QFETCH(QString, action);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);

    LocalBackend backend = LocalBackend::shared();
    const auto session = TestContext::forNewMember(backend);
    QVERIFY(session->signIn());
    SegmentsScreen screen(**session);
    QTRY_COMPARE(segmentTexts(&screen), zeroCounts);
    // Tests for null, not for empty: a file of zero bytes is a non-null array and would be handed
    // over as a picked file. A null one makes the dialog itself fail with the error that a read
    // failure raises.
    if (bytes.isNull())
        session->fileDialogs->nextOpenError
            = std::make_exception_ptr(UnreadableFileError(fileName, u"No such file or directory"_s));
    else
        session->fileDialogs->nextFiles.append(QList<PickedFile>{{fileName, bytes}});

    button(&screen, action)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), status);
    QVERIFY(buttonsEnabled(&screen));
    // The organisation was made for this row, so one contact in it would have to come from this
    // run.
    QVERIFY(backend.select(u"biz_contacts"_s, u"org_id=eq."_s + session->orgId).empty());
    QVERIFY(session->context->audit->lines().isEmpty());
}

// Exports empty segments as CSV, vCard and vCard 3.0, the vCard one with a cancelled save dialog.
// Each export closes the panel, so each starts by opening a new one.
void SegmentsScreenTest::emptySegmentPanelExportsThroughTheDialog()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    QWidget window;
    window.resize(900, 700);
    auto *screen = new SegmentsScreen(**harness, &window);
    screen->resize(window.size());
    window.show();
    QTRY_VERIFY(segmentLine(screen, u"Mailing"_s));

    segmentLine(screen, u"Mailing"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panel->findChild<QLabel *>(u"segmentPanelTitle"_s)->text(), u"Mailing (0)"_s);
    // The panel spans at least the area of the screen it was opened from.
    QVERIFY(panel->geometry().contains(screen->geometry()));

    const QString csvPath = harness->folder.filePath(u"out.csv"_s);
    harness->fileDialogs->nextSavePaths.append(csvPath);
    button(panel, u"Export CSV"_s)->click();
    // The panel closes at the end of an export, so its absence is the signal that the request list
    // and the file can be read.
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QCOMPARE(harness->fileDialogs->saveRequests.size(), 1);
    const FakeFileDialogs::SaveRequest csvCall = harness->fileDialogs->saveRequests[0];
    QCOMPARE(csvCall.title, u"Export CSV"_s);
    QCOMPARE(csvCall.extension, u"csv"_s);
    // The digits differ from run to run, so the name is matched by pattern.
    QVERIFY2(QRegularExpression(u"^kestrin_export_\\d{13}\\.csv$"_s).match(csvCall.suggestedName).hasMatch(),
             qPrintable(csvCall.suggestedName));
    QFile csvFile(csvPath);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    // Without rows the file is the header alone, with no line end after it.
    QCOMPARE(csvFile.readAll(), QByteArray("id,display_name,phone,email,source,offers_opt_in,origin_key"));

    // A cancelled save writes nothing, still logs, and closes the panel.
    segmentLine(screen, u"Hot leads"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panel->findChild<QLabel *>(u"segmentPanelTitle"_s)->text(), u"Hot leads (0)"_s);
    button(panel, u"Export vCard"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QCOMPARE(harness->fileDialogs->saveRequests.size(), 2);
    QCOMPARE(harness->fileDialogs->saveRequests[1].title, u"Export vCard"_s);
    QCOMPARE(harness->fileDialogs->saveRequests[1].extension, u"vcf"_s);
    QVERIFY(harness->fileDialogs->saveRequests[1].suggestedName.endsWith(u".vcf"_s));

    // vCard 3.0 has its own entry, title and log line; no rows give an empty file.
    const QString vcard3Path = harness->folder.filePath(u"out3.vcf"_s);
    harness->fileDialogs->nextSavePaths.append(vcard3Path);
    segmentLine(screen, u"Waitlist"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    button(panel, u"Export vCard 3.0"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QCOMPARE(harness->fileDialogs->saveRequests.size(), 3);
    QCOMPARE(harness->fileDialogs->saveRequests[2].title, u"Export vCard 3.0"_s);
    QCOMPARE(harness->fileDialogs->saveRequests[2].extension, u"vcf"_s);
    QVERIFY(harness->fileDialogs->saveRequests[2].suggestedName.endsWith(u".vcf"_s));
    QFile vcard3File(vcard3Path);
    QVERIFY(vcard3File.open(QIODevice::ReadOnly));
    QCOMPARE(vcard3File.readAll(), QByteArray());

    // Newest first: entry 0 is the vCard 3.0 export made last, entry 2 the CSV made first.
    const QStringList log = (*harness)->audit->lines();
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[0].endsWith(u" · Exported vCard 3.0 (0)"_s), qPrintable(log[0]));
    QVERIFY2(log[1].endsWith(u" · Exported vCard (0)"_s), qPrintable(log[1]));
    QVERIFY2(log[2].endsWith(u" · Exported CSV (0 rows)"_s), qPrintable(log[2]));
    // A finished export reports to the audit log and leaves the status line alone.
    QCOMPARE(labelText(screen, u"statusText"_s), QString());
}

// The workbook is written on a worker thread: from the save dialog until the file is there,
// the screen is busy and starts nothing else.
void SegmentsScreenTest::excelExportHoldsTheBusyFlag()
{
    // The workbook is judged by a separate checker. If something it needs is missing, the case
    // fails and names it instead of passing unchecked.
    const XlsxChecker checker;
    QVERIFY2(checker.missing().isEmpty(), qPrintable(checker.missing()));
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    QWidget window;
    window.resize(900, 700);
    auto *screen = new SegmentsScreen(**harness, &window);
    screen->resize(window.size());
    window.show();
    QTRY_VERIFY(segmentLine(screen, u"Waitlist"_s));

    segmentLine(screen, u"Waitlist"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    const QList<QPushButton *> exports = panel->findChildren<QPushButton *>();
    QStringList texts;
    for (QPushButton *exportButton : exports)
        texts.append(exportButton->text());
    // Compares the complete list, so an added, removed or reordered export button shows up here.
    QCOMPARE(texts,
             (QStringList{u"Export CSV"_s, u"Export vCard"_s, u"Export vCard 3.0"_s, u"Export Excel"_s}));

    const QString path = harness->folder.filePath(u"waitlist.xlsx"_s);
    // Holds the save dialog open so that the busy state can be seen before the file is written. It
    // stays set for the ingest dialog further down as well.
    harness->fileDialogs->holdAnswers = true;
    harness->fileDialogs->nextSavePaths.append(path);
    button(panel, u"Export Excel"_s)->click();
    QCOMPARE(harness->fileDialogs->openDialogs(), 1);
    QVERIFY(screen->isBusy());
    QVERIFY(buttonsDisabled(screen));
    // The panel's own Excel button is blocked too, so a second click cannot start another export
    // over the running one.
    QVERIFY(!button(panel, u"Export Excel"_s)->isEnabled());
    harness->fileDialogs->release();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    // Awaited separately from the closing of the panel, because the two need not happen in the
    // same moment.
    QTRY_VERIFY(!screen->isBusy());
    QVERIFY(buttonsEnabled(screen));
    // value(0) gives a default request if the list is empty, so the title comparison fails instead
    // of the access going out of range.
    const FakeFileDialogs::SaveRequest request = harness->fileDialogs->saveRequests.value(0);
    QCOMPARE(request.title, u"Export Excel"_s);
    QCOMPARE(request.extension, u"xlsx"_s);
    QVERIFY2(QRegularExpression(u"^kestrin_export_\\d{13}\\.xlsx$"_s).match(request.suggestedName).hasMatch(),
             qPrintable(request.suggestedName));
    const QStringList header{u"id"_s,     u"display_name"_s,  u"phone"_s,     u"email"_s,
                             u"source"_s, u"offers_opt_in"_s, u"origin_key"_s};
    // The expected workbook has a sheet "Contacts" with the header and no rows. An empty findings
    // text means that the file agrees with it.
    const QString findings
        = checker.findings(path, XlsxChecker::expected(u"Contacts"_s, header, Json::array()));
    QVERIFY2(findings.isEmpty(), qPrintable(findings));
    QCOMPARE((*harness)->audit->lines().size(), 1);
    QVERIFY2((*harness)->audit->lines()[0].endsWith(u" · Exported Excel (0 rows)"_s),
             qPrintable((*harness)->audit->lines()[0]));

    // While the screen is busy with other work, a panel opened meanwhile offers no Excel export.
    harness->fileDialogs->nextFiles.clear();
    button(screen, u"Ingest bin JSONL files"_s)->click();
    QVERIFY(screen->isBusy());
    segmentLine(screen, u"Waitlist"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QVERIFY(!button(panel, u"Export Excel"_s)->isEnabled());
    // CSV stays available: unlike the Excel export, it is not blocked by other work on the screen.
    QVERIFY(button(panel, u"Export CSV"_s)->isEnabled());
    harness->fileDialogs->release();
    QTRY_VERIFY(!screen->isBusy());
    // The panel that was open all along follows the busy flag; it does not have to be opened again
    // to get its button back.
    QVERIFY(button(panel, u"Export Excel"_s)->isEnabled());

    // A file that cannot be written: said on the status line, and the screen is free again.
    const QString unwritable = harness->folder.filePath(u"missing-folder/waitlist.xlsx"_s);
    harness->fileDialogs->holdAnswers = false;
    harness->fileDialogs->nextSavePaths.append(unwritable);
    button(panel, u"Export Excel"_s)->click();
    QTRY_VERIFY(labelText(screen, u"statusText"_s).contains(unwritable));
    QVERIFY(!screen->isBusy());
    // Still the one line of the first export: a failed write is not logged.
    QCOMPARE((*harness)->audit->lines().size(), 1);
}

// Opens, walks through and closes the panel with the keyboard alone. Six Tabs pass the four export
// buttons, the filter and the list and return to the first button.
void SegmentsScreenTest::panelDismissedByEscape()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    QWidget window;
    window.resize(800, 600);
    auto *screen = new SegmentsScreen(**harness, &window);
    screen->resize(window.size());
    window.show();
    // The focus checks below need the window to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(segmentLine(screen, u"Waitlist"_s));
    // The line takes the focus before it is pressed, because that is where the focus has to return
    // when the panel closes.
    segmentLine(screen, u"Waitlist"_s)->setFocus();
    QTest::keyClick(segmentLine(screen, u"Waitlist"_s), Qt::Key_Space);
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    // Opening moves the focus to the first export button, shortly after the panel exists, hence
    // the retry.
    QTRY_COMPARE(QApplication::focusWidget(), button(panel, u"Export CSV"_s));
    // Tab stays inside the panel.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(panel, u"Export vCard"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(panel, u"Export vCard 3.0"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(panel, u"Export Excel"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), panel->findChild<QLineEdit *>(u"segmentFilter"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), panel->findChild<TileList *>(u"segmentRows"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(panel, u"Export CSV"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    // Closing gives the focus back to the line that opened the panel, so a keyboard user goes on
    // from the same place.
    QCOMPARE(QApplication::focusWidget(), segmentLine(screen, u"Waitlist"_s));
    // Escape counts as no export at all: no save dialog was asked for and nothing was logged.
    QVERIFY(harness->fileDialogs->saveRequests.isEmpty());
    QVERIFY((*harness)->audit->lines().isEmpty());
}

// Deletes the screen while its file dialog is still open and only then lets the dialog answer.
// There is no result to compare; the case passes if the late answer touches nothing of the deleted
// screen and the process survives.
void SegmentsScreenTest::resultsAfterTheScreenIsGoneAreDropped()
{
    const auto harness = TestContext::withConfig(KestrinSupabaseConfig{});
    harness->fileDialogs->holdAnswers = true;
    const QList<std::pair<QString, PickedFile>> runs{{u"Import contacts CSV"_s, {u"a.csv"_s, "name\nA"}},
                                                     {u"Ingest bin JSONL files"_s, {u"a.jsonl"_s, "{}"}}};
    for (const auto &[action, file] : runs) {
        auto *screen = new SegmentsScreen(**harness);
        button(screen, action)->click();
        QCOMPARE(harness->fileDialogs->openDialogs(), 1);
        // Has to come before release(): the answer must find the screen already gone.
        delete screen;
        harness->fileDialogs->nextFiles.append(QList<PickedFile>{file});
        harness->fileDialogs->release();
        QTRY_COMPARE(harness->fileDialogs->openDialogs(), 0);
        // Leaves time for whatever resumes after the answer to run while this loop can still be
        // blamed for it.
        QTest::qWait(20);
    }
}

// One long session on real rows: counts, ingest, import with undo, an unreadable bin file, and a
// drain. Each part starts from the rows the previous one left, so the numbers depend on the order.
void SegmentsScreenTest::againstTheBackend()
{
    LocalBackend backend = LocalBackend::shared();
    const QString email = LocalBackend::uniqueEmail(u"segments-screen"_s);
    const QString userId = backend.createUser(email);
    const QString orgId = backend.createOrg(u"Segments screen"_s);
    backend.addMember(orgId, userId, u"owner"_s);
    Json contacts = Json::array();
    // Three kiosk contacts in the mailing bin and one CSV contact that accepts offers. A contact
    // counts in every segment it fits, so the four give 1 + 3 + 0 + 3 + 0 = 7 in the lines below.
    for (int i = 0; i < 3; ++i)
        contacts.push_back({{"org_id", orgId.toStdString()},
                            {"source", "kiosk"},
                            {"offers_opt_in", false},
                            {"pack_json", {{"bin", "mailing"}}}});
    contacts.push_back({{"org_id", orgId.toStdString()},
                        {"source", "csv_import"},
                        {"offers_opt_in", true},
                        {"pack_json", nullptr}});
    backend.insert(u"biz_contacts"_s, contacts);
    Json outbox = Json::array();
    // Five rows more than the 200 that the screen counts and drains at a time, so the limit shows:
    // 200 pending at first, 5 left after one drain.
    for (int i = 0; i < 205; ++i)
        outbox.push_back(
            {{"org_id", orgId.toStdString()}, {"status", "pending"}, {"destination", "kestrin"}});
    backend.insert(u"biz_crm_outbox"_s, outbox);

    const auto harness = TestContext::forBackend(backend);
    QVERIFY(harness->signIn(email));
    QCOMPARE((*harness)->org->activeOrgId(), orgId);

    SegmentsScreen screen(**harness);
    QVERIFY(segmentTexts(&screen).isEmpty()); // nothing until the first load returns
    QTRY_COMPARE(segmentTexts(&screen),
                 (QStringList{u"Offer responders=1"_s, u"Kiosk walk-ins=3"_s, u"Waitlist=0"_s, u"Mailing=3"_s,
                              u"Hot leads=0"_s}));
    // The pending count stops at 200 although 205 rows wait.
    QCOMPARE(labelText(&screen, u"pendingText"_s), u"CRM outbox pending: 200"_s);
    QCOMPARE(labelText(&screen, u"countBasis"_s), u"Counted over all 4 contacts of the organisation."_s);

    // An ingest shows its progress, then its message, and the counts reload.
    harness->fileDialogs->nextFiles.append(QList<PickedFile>{
        {u"bins.jsonl"_s,
         "{\"origin_user\":\"v1\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q\",\"bin\":\"waitlist\"}}\n"
         "{\"origin_user\":\"v2\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q\",\"bin\":\"waitlist\"}}\n"
         "not json\n"}});
    button(&screen, u"Ingest bin JSONL files"_s)->click();
    // The numbers after the word change while the run goes on, so just the beginning is compared.
    QTRY_VERIFY(labelText(&screen, u"progressText"_s).startsWith(u"Ingesting… "_s));
    QVERIFY(buttonsDisabled(&screen));
    // The two JSON lines are ingested; the third is no JSON and is counted as skipped without
    // ending the run.
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"Ingested 2 row(s), skipped 1"_s);
    QVERIFY(buttonsEnabled(&screen));
    QCOMPARE(labelText(&screen, u"progressText"_s), QString());
    // From 0 to 2: the counts were loaded again without anyone asking.
    QTRY_VERIFY(segmentTexts(&screen).contains(u"Waitlist=2"_s));

    // A CSV saved with CRLF line ends imports its last column too.
    harness->fileDialogs->nextFiles.append(
        QList<PickedFile>{{u"people.csv"_s, "Name,Email\r\nAda,ada@x.test\r\nBo,bo@x.test\r\n"}});
    button(&screen, u"Import contacts CSV"_s)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s), u"CSV imported"_s);
    // The contact inserted at the start has the source csv_import too but no e-mail, so the e-mail
    // condition leaves just the two rows of this file.
    const Json imported = backend.select(
        u"biz_contacts"_s, u"org_id=eq."_s + orgId + u"&source=eq.csv_import&email=not.is.null"_s);
    QCOMPARE(imported.size(), 2u);
    // It needed no check, yet it is listed with its file and can be undone.
    const auto plainImportListed = [&screen] {
        // Looks through all listed jobs, because the line of this import need not be the only one
        // or the first.
        const QList<QLabel *> lines = screen.findChildren<QLabel *>(u"jobLine"_s);
        return std::any_of(lines.cbegin(), lines.cend(), [](QLabel *line) {
            return line->text().startsWith(u"people.csv · "_s)
                && line->text().endsWith(u" · 2 imported · done"_s);
        });
    };
    QTRY_VERIFY(plainImportListed());
    // Undo asks for confirmation; the queued answer accepts it.
    harness->confirmDialogs->nextAnswers.append(true);
    button(&screen, u"Undo import"_s)->click();
    QTRY_COMPARE(labelText(&screen, u"statusText"_s),
                 u"Undone: 2 removed, 0 kept because they changed since"_s);
    // The same query as after the import: both rows are gone from the backend, not merely from the
    // list.
    QCOMPARE(
        backend
            .select(u"biz_contacts"_s, u"org_id=eq."_s + orgId + u"&source=eq.csv_import&email=not.is.null"_s)
            .size(),
        0u);
    QTRY_VERIFY(buttonsEnabled(&screen));

    // A bin file that is not UTF-8 ends the ingest with a status line naming it.
    harness->fileDialogs->nextFiles.append(
        QList<PickedFile>{{u"good.jsonl"_s, "{\"id\":1}\n"}, {u"bad.jsonl"_s, "{\"n\":\"\xFF\"}\n"}});
    button(&screen, u"Ingest bin JSONL files"_s)->click();
    QTRY_VERIFY(labelText(&screen, u"statusText"_s).contains(u"“bad.jsonl”"_s));
    QVERIFY(buttonsEnabled(&screen));

    // A second click while the drain runs does not drain the same rows again.
    button(&screen, u"Drain outbox"_s)->click();
    QVERIFY(buttonsDisabled(&screen));
    // A disabled button ignores click(), so this must not start anything.
    button(&screen, u"Drain outbox"_s)->click();
    // Two hundred updates, one after another.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&screen, u"statusText"_s), u"Drained 200"_s, 120000);
    QTRY_COMPARE(labelText(&screen, u"pendingText"_s), u"CRM outbox pending: 5"_s);
    QVERIFY(buttonsEnabled(&screen));
    // A second drain would need a moment to reach the log, so the count below waits for it.
    QTest::qWait(200);
    const QStringList drains = (*harness)->audit->lines().filter(u" · Drained "_s);
    QCOMPARE(drains.size(), 1);
}

// The panel lists the segment's contacts among the 500 newest, newest first, a page at a time as
// the list scrolls; the filter searches the whole window, and the exports take the window whole.
void SegmentsScreenTest::segmentPanelListsPagesAndFiltersTheWindow()
{
    LocalBackend backend = LocalBackend::shared();
    const QString email = LocalBackend::uniqueEmail(u"segment-rows"_s);
    const QString userId = backend.createUser(email);
    const QString orgId = backend.createOrg(u"Segment rows"_s);
    backend.addMember(orgId, userId, u"owner"_s);
    // 520 mailing contacts, one a second; the 20 oldest fall outside the window. Every tenth has
    // no name; one is a CSV contact outside the segment.
    Json contacts = Json::array();
    // A fixed start in UTC with one second per contact makes "newest first" exact: contact 519 is
    // the newest of the numbered ones, 000 the oldest.
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 520; ++i) {
        // Padded to three digits, 5 becomes "005", so that a filter text such as "c005@" can match
        // one contact only.
        const QString number = QString::number(i).rightJustified(3, u'0');
        Json contact{{"org_id", orgId.toStdString()},
                     {"created_at", start.addSecs(i).toString(Qt::ISODate).toStdString()},
                     {"email", QString(u"c"_s + number + u"@rows.test"_s).toStdString()},
                     {"phone", QString(u"+44 20 7946 0"_s + number).toStdString()},
                     {"source", "kiosk"},
                     {"pack_json", {{"bin", "mailing"}}}};
        // Contacts 000, 010, 020 and so on get a null name and must be shown by their e-mail.
        contact["display_name"] = i % 10 == 0 ? Json() : Json(QString(u"Contact "_s + number).toStdString());
        contacts.push_back(contact);
    }
    // Dated 600 seconds after the start and so newer than all the others, it takes one of the 500
    // places in the window. That leaves 499 for mailing contacts, 519 down to 021.
    contacts.push_back({{"org_id", orgId.toStdString()},
                        {"created_at", start.addSecs(600).toString(Qt::ISODate).toStdString()},
                        {"email", nullptr},
                        {"phone", nullptr},
                        {"source", "csv_import"},
                        {"pack_json", nullptr},
                        {"display_name", "Contact outside"}});
    backend.insert(u"biz_contacts"_s, contacts);
    const auto harness = TestContext::forBackend(backend);
    QVERIFY(harness->signIn(email));
    QWidget window;
    window.resize(900, 900);
    auto *screen = new SegmentsScreen(**harness, &window);
    screen->resize(window.size());
    window.show();
    // The line counts all the mailing contacts, the panel title below only those in the window:
    // 520 against 499.
    QTRY_VERIFY(segmentTexts(screen).contains(u"Mailing=520"_s));

    segmentLine(screen, u"Mailing"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panel->findChild<QLabel *>(u"segmentPanelTitle"_s)->text(), u"Mailing (499)"_s);
    QCOMPARE(labelText(panel, u"segmentWindow"_s),
             u"499 of 520 shown: those among the 500 newest contacts."_s);
    auto *list = panel->findChild<TileList *>(u"segmentRows"_s);
    QVERIFY(list);
    QCOMPARE(list->accessibleName(), u"Segment contacts"_s);
    TileListModel *tiles = list->tiles();
    // The first page holds 50 rows; the rest is loaded on scrolling.
    QCOMPARE(tiles->rowCount(), 50);
    QCOMPARE(tiles->row(0).title, u"Contact 519"_s);
    QCOMPARE(tiles->row(0).subtitle, u"c519@rows.test · +44 20 7946 0519"_s);
    QVERIFY(!tiles->row(0).toolTip.isEmpty());
    // A nameless contact goes by its e-mail.
    QCOMPARE(tiles->row(9).title, u"c510@rows.test"_s);
    QCOMPARE(tiles->row(9).subtitle, u"+44 20 7946 0510"_s);

    // Scrolling to the end hands the view the next page, down to the window's oldest member.
    list->scrollToBottom();
    QTRY_COMPARE(tiles->rowCount(), 100);
    // Each pass must add rows before the next one scrolls, or the loop fails instead of running
    // forever. The pages grow to 450, and the last adds 49.
    while (tiles->hasMore()) {
        const int before = tiles->rowCount();
        list->scrollToBottom();
        QTRY_VERIFY(tiles->rowCount() > before);
    }
    QCOMPARE(tiles->rowCount(), 499);
    // 519 - 498 = 21, the oldest mailing contact that still fits into the window.
    QCOMPARE(tiles->row(498).title, u"Contact 021"_s);

    // The filter searches the whole window by name, e-mail or phone, whatever the case.
    auto *filter = panel->findChild<QLineEdit *>(u"segmentFilter"_s);
    QCOMPARE(filter->accessibleName(), u"Filter contacts"_s);
    // Lists the titles of the rows loaded so far, not of all matches, so it suits filters with
    // fewer than 50 hits.
    const auto titles = [tiles] {
        QStringList shown;
        for (const TileRow &row : tiles->rows())
            shown.append(row.title);
        return shown;
    };
    // Nine hits, not ten: contact 020 has no name to match and lies outside the window as well.
    filter->setText(u"contact 02"_s);
    QCOMPARE(
        titles(),
        (QStringList{u"Contact 029"_s, u"Contact 028"_s, u"Contact 027"_s, u"Contact 026"_s, u"Contact 025"_s,
                     u"Contact 024"_s, u"Contact 023"_s, u"Contact 022"_s, u"Contact 021"_s}));
    // Typed in capitals although the address is stored in small letters. Contact 030 has no name,
    // so its title is the address.
    filter->setText(u"C030@ROWS"_s);
    QCOMPARE(titles(), QStringList{u"c030@rows.test"_s});
    filter->setText(u"7946 0333"_s);
    QCOMPARE(titles(), QStringList{u"Contact 333"_s});
    // Contacts outside the window or outside the segment are not found.
    filter->setText(u"c005@"_s);
    QVERIFY(titles().isEmpty());
    QCOMPARE(list->placeholderText(), u"No contact matches"_s);
    filter->setText(u"outside"_s);
    QVERIFY(titles().isEmpty());
    // Matches all 499 rows again, so the list starts over with a first page of 50.
    filter->setText(u"@rows.test"_s);
    QCOMPARE(tiles->rowCount(), 50);
    QVERIFY(tiles->hasMore());

    // The export writes the whole window, whatever the filter shows.
    const QString path = harness->folder.filePath(u"mailing.csv"_s);
    harness->fileDialogs->nextSavePaths.append(path);
    // Narrows the list to one row just before the export, so an export of the visible rows would
    // log 1 instead of 499.
    filter->setText(u"Contact 333"_s);
    button(panel, u"Export CSV"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QTRY_COMPARE((*harness)->audit->lines().size(), 1);
    QVERIFY2((*harness)->audit->lines()[0].endsWith(u" · Exported CSV (499 rows)"_s),
             qPrintable((*harness)->audit->lines()[0]));
}

// Builds two files of 300 lines, enough that a run sending one line per request is still far from
// its end when it is cancelled.
void SegmentsScreenTest::cancelStopsAfterTheBatchInFlight_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("status"); // the number written is the last number captured
    QByteArray bins;
    QByteArray csv = "name\n";
    for (int i = 0; i < 300; ++i) {
        // Each line has an answer id of its own, q0 to q299, so the lines are not repeats of one
        // another.
        bins += "{\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q" + QByteArray::number(i) + "\"}}\n";
        csv += "Row " + QByteArray::number(i) + '\n';
    }
    QTest::newRow("ingest")
        << u"Ingest bin JSONL files"_s << bins << u"Ingesting… "_s
        << uR"(^Ingest cancelled after (\d+) of 300 lines: ingested (\d+) row\(s\), skipped 0$)"_s;
    // The import text has one number and the ingest text two; in both the last one is the number
    // of rows written.
    QTest::newRow("import") << u"Import contacts CSV"_s << csv << u"Importing… "_s
                            << uR"(^CSV import cancelled after (\d+) of 300 rows$)"_s;
}

// Cancels a run midway and compares four accounts of it: the status line, the contacts in the
// backend, the recorded job, and the state of the buttons.
void SegmentsScreenTest::cancelStopsAfterTheBatchInFlight()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, file);
    QFETCH(QString, progress);
    QFETCH(QString, status);
    LocalBackend backend = LocalBackend::shared();
    const auto harness = TestContext::forNewMember(backend);
    QVERIFY(harness->signIn());
    // One line a request, so that the run is still going when Cancel is clicked.
    (*harness)->crm->setBatchLimits({1, 512 * 1024});
    SegmentsScreen screen(**harness);
    QPushButton *cancel = button(&screen, u"Cancel"_s);
    QVERIFY(cancel);
    // Cancel exists from the beginning but stays hidden until there is a run to stop.
    QVERIFY(!cancel->isVisibleTo(&screen));

    harness->fileDialogs->nextFiles.append(QList<PickedFile>{{u"day.jsonl"_s, file}});
    button(&screen, action)->click();
    // Waits until the progress has left 0, so at least one batch is written before the cancel and
    // the check for more than zero rows holds.
    QTRY_VERIFY(labelText(&screen, u"progressText"_s).startsWith(progress)
                && !labelText(&screen, u"progressText"_s).startsWith(progress + u"0 of"_s));
    QVERIFY(cancel->isVisibleTo(&screen) && cancel->isEnabled());
    cancel->click();
    // The button switches itself off at once, so a second cancel cannot be sent while the batch in
    // flight finishes.
    QVERIFY(!cancel->isEnabled());

    QTRY_VERIFY(!screen.isBusy());
    const QRegularExpressionMatch match = QRegularExpression(status).match(screen.statusText());
    QVERIFY2(match.hasMatch(), qPrintable(screen.statusText()));
    // With two captured numbers this takes the second, with one the first, so the same line serves
    // both rows of data.
    const int written = match.captured(match.lastCapturedIndex()).toInt();
    QVERIFY(written > 0 && written < 300);
    // The organisation is new, so all its contacts come from this run. A batch written but not
    // reported, or the other way round, would make the numbers differ.
    QCOMPARE(backend.select(u"biz_contacts"_s, u"org_id=eq."_s + harness->orgId).size(), size_t(written));
    // The run is recorded as a job even when cancelled, with the number of rows it really wrote.
    const Json jobs = backend.select(u"biz_crm_jobs"_s, u"org_id=eq."_s + harness->orgId);
    QCOMPARE(jobs.size(), 1u);
    QCOMPARE(memberText(jobs[0], "status"), u"cancelled"_s);
    QCOMPARE(jobs[0]["result_json"]["imported"].get<int>(), written);
    QVERIFY(!cancel->isVisibleTo(&screen));
    QVERIFY(buttonsEnabled(&screen));
}

// A spreadsheet's "CSV" of a French system (Windows-1252, semicolons, French headers) is not
// taken as it is: the check panel shows how it reads, the user changes what is wrong, and only
// "Import" writes.
void SegmentsScreenTest::checkPanelImportsASpreadsheetFile()
{
    LocalBackend backend = LocalBackend::shared();
    const auto session = TestContext::forNewMember(backend);
    QVERIFY(session->signIn());
    QWidget window;
    window.resize(900, 700);
    auto *screen = new SegmentsScreen(**session, &window);
    screen->resize(window.size());
    window.show();
    QTRY_COMPARE(segmentTexts(screen), zeroCounts);
    const QString contactsOfOrg = u"org_id=eq."_s + session->orgId;
    const QByteArray bytes = importFixture(u"windows-1252-semicolon.csv"_s);

    // Cancel leaves everything as it was.
    session->fileDialogs->nextFiles.append(QList<PickedFile>{{u"clients.csv"_s, bytes}});
    button(screen, u"Import contacts CSV"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    // An open check panel does not keep the screen busy; the flag covers the reading of the file
    // and later the import.
    QVERIFY(!screen->isBusy());
    button(panel, u"Cancel"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());

    // The same file once more, since the cancelled panel must have left nothing behind.
    session->fileDialogs->nextFiles.append(QList<PickedFile>{{u"clients.csv"_s, bytes}});
    button(screen, u"Import contacts CSV"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panel->findChild<QLabel *>(u"importCheckTitle"_s)->text(),
             u"Check “clients.csv” before importing"_s);
    // Only the beginning is compared, because the line goes on after the name of the encoding.
    QVERIFY2(panelTexts(panel, u"importEncoding"_s).value(0).startsWith(u"Encoding: Windows-1252."_s),
             qPrintable(panelTexts(panel, u"importEncoding"_s).value(0)));
    auto *delimiter = panel->findChild<QComboBox *>(u"importDelimiter"_s);
    QCOMPARE(delimiter->currentText(), u"Semicolon"_s);
    QCOMPARE(panelTexts(panel, u"columnHeader"_s), (QStringList{u"Nom"_s, u"Téléphone"_s, u"Courriel"_s}));
    // The French headers are matched to the fields without help from the user.
    QCOMPARE(panelTexts(panel, u"columnField"_s), (QStringList{u"display_name"_s, u"phone"_s, u"email"_s}));
    // The decoded first rows: the accents and the euro sign as the user will get them.
    QCOMPARE(panelTexts(panel, u"columnPreview"_s).value(0), u"Renée Dupré · Jürgen Weiß · Café € Crème"_s);

    // Another delimiter reads the header again.
    delimiter->setCurrentIndex(delimiter->findText(u"Comma"_s));
    QCOMPARE(panelTexts(panel, u"columnHeader"_s), QStringList{u"Nom;Téléphone;Courriel"_s});
    QCOMPARE(panelTexts(panel, u"columnField"_s), QStringList{u"ignore"_s});
    // No column fills a field: nothing to import.
    QVERIFY(!button(panel, u"Import"_s)->isEnabled());
    delimiter->setCurrentIndex(delimiter->findText(u"Semicolon"_s));
    // Going back to the semicolon gives the three proposals again; nothing of the wrong reading
    // sticks.
    QCOMPARE(panelTexts(panel, u"columnField"_s), (QStringList{u"display_name"_s, u"phone"_s, u"email"_s}));
    // Gives a write started by mistake time to arrive before the backend is asked.
    QTest::qWait(50);
    QVERIFY(backend.select(u"biz_contacts"_s, contactsOfOrg).empty());
    QVERIFY((*session)->audit->lines().isEmpty());

    // The user leaves the e-mails out; the import honours the choice.
    QVERIFY(button(panel, u"Import"_s)->isEnabled());
    // Fetched after the last change of delimiter, because that changes how many drop-downs there
    // are: three, then one, then three.
    QList<QComboBox *> fields = panel->findChildren<QComboBox *>(u"columnField"_s);
    QCOMPARE(fields.size(), 3);
    fields[2]->setCurrentIndex(fields[2]->findText(u"ignore"_s));
    button(panel, u"Import"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QTRY_COMPARE(labelText(screen, u"statusText"_s), u"CSV imported"_s);
    QVERIFY(buttonsEnabled(screen));
    const Json rows = backend.select(
        u"biz_contacts"_s, contactsOfOrg + u"&select=display_name,phone,email,source&order=created_at"_s);
    // The e-mail column falls back to "-", which tells a value that was left out from an empty
    // one. The café has no phone either, which gives "Café € Crème||-|csv_import".
    QStringList written;
    for (const Json &row : rows)
        written.append(memberText(row, "display_name") + u'|' + memberText(row, "phone") + u'|'
                       + memberText(row, "email", u"-"_s) + u'|' + memberText(row, "source"));
    // Sorted so that the comparison does not depend on the order in which the rows come back.
    written.sort();
    QCOMPARE(written,
             (QStringList{u"Café € Crème||-|csv_import"_s, u"Jürgen Weiß|+49 30 1234567|-|csv_import"_s,
                          u"Renée Dupré|+33 1 23 45 67 89|-|csv_import"_s}));
    QStringList log = (*session)->audit->lines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].endsWith(u" · CSV import 3 contacts"_s), qPrintable(log[0]));

    // "Unicode text": UTF-16 LE, tabs, English headers that are not the import's own.
    session->fileDialogs->nextFiles.append(
        QList<PickedFile>{{u"contacts.txt"_s, importFixture(u"unicode-text-utf16le-tab.txt"_s)}});
    button(screen, u"Import contacts CSV"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panelTexts(panel, u"importEncoding"_s), QStringList{u"Encoding: UTF-16 LE"_s});
    QCOMPARE(panel->findChild<QComboBox *>(u"importDelimiter"_s)->currentText(), u"Tab"_s);
    QCOMPARE(panelTexts(panel, u"columnField"_s), (QStringList{u"display_name"_s, u"phone"_s, u"email"_s}));
    button(panel, u"Import"_s)->click();
    // The status line already reads "CSV imported" from the first file, so the second log entry is
    // what shows that this import has finished.
    QTRY_COMPARE((*session)->audit->lines().size(), 2);
    QTRY_VERIFY(!screen->isBusy());
    QCOMPARE(labelText(screen, u"statusText"_s), u"CSV imported"_s);
    const Json tanaka = backend.select(u"biz_contacts"_s, contactsOfOrg + u"&email=eq.tanaka@example.test"_s);
    QCOMPARE(tanaka.size(), 1u);
    // Characters outside Windows-1252 come through, so the file was really decoded as UTF-16.
    QCOMPARE(memberText(tanaka[0], "display_name"), u"田中 東京"_s);
    QCOMPARE(memberText(tanaka[0], "phone"), u"+81 3 1234 5678"_s);
    log = (*session)->audit->lines();
    QVERIFY2(log[0].endsWith(u" · CSV import 2 contacts"_s), qPrintable(log[0]));
}

// One file with a duplicate, a new contact and a faulty row, followed from the dry run through
// import and error file to the undo.
void SegmentsScreenTest::checkPanelDecidesDuplicatesAndImportsCanBeUndone()
{
    LocalBackend backend = LocalBackend::shared();
    const auto session = TestContext::forNewMember(backend);
    QVERIFY(session->signIn());
    // The existing contact has an e-mail but no name, which leaves an empty field for the fill
    // choice to set.
    backend.insert(u"biz_contacts"_s,
                   Json{{"org_id", session->orgId.toStdString()}, {"email", "ann@example.com"}});
    QWidget window;
    window.resize(900, 700);
    auto *screen = new SegmentsScreen(**session, &window);
    screen->resize(window.size());
    window.show();
    const QString contactsOfOrg
        = u"org_id=eq."_s + session->orgId + u"&select=display_name,email&order=email"_s;

    // A plain UTF-8 comma file, but its first row is a contact the organisation has: the panel
    // opens with the dry-run line before anything is written.
    const QByteArray bytes = "name,email\nAnn A,ANN@example.com\nBea,bea@example.com\n=1+1,nobody\n";
    session->fileDialogs->nextFiles.append(QList<PickedFile>{{u"people.csv"_s, bytes}});
    button(screen, u"Import contacts CSV"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    // Awaited because the duplicates are known only after the organisation's contacts have been
    // looked up.
    QTRY_COMPARE(labelText(panel, u"importDryRun"_s), u"1 new · 1 duplicates (skip) · 1 rows with errors"_s);
    auto *duplicates = panel->findChild<QComboBox *>(u"importDuplicates"_s);
    QCOMPARE(duplicates->currentText(), u"Skip"_s);
    duplicates->setCurrentIndex(duplicates->findText(u"Fill the existing contact's empty fields"_s));
    QCOMPARE(labelText(panel, u"importDryRun"_s),
             u"1 new · 1 duplicates (fill empty fields) · 1 rows with errors"_s);
    // Still the one contact from the start: neither the dry run nor the changed choice has written
    // anything.
    QCOMPARE(backend.select(u"biz_contacts"_s, contactsOfOrg).size(), 1u);

    button(panel, u"Import"_s)->click();
    QTRY_COMPARE(labelText(screen, u"statusText"_s),
                 u"CSV imported: 1 new · 1 filled · 0 skipped · 1 rows with errors"_s);
    QStringList written;
    for (const Json &row : backend.select(u"biz_contacts"_s, contactsOfOrg))
        written.append(memberText(row, "display_name") + u'|' + memberText(row, "email"));
    // Ann got her name from the file but kept the address as it was stored, in small letters.
    QCOMPARE(written, (QStringList{u"Ann A|ann@example.com"_s, u"Bea|bea@example.com"_s}));

    // The refused row goes to the error file, its formula defused.
    QPushButton *saveErrors = button(screen, u"Save error rows"_s);
    QVERIFY(saveErrors->isVisibleTo(screen));
    QTemporaryDir dir;
    session->fileDialogs->nextSavePaths.append(dir.filePath(u"errors.csv"_s));
    saveErrors->click();
    QTRY_COMPARE(labelText(screen, u"statusText"_s),
                 u"Saved error rows to "_s + dir.filePath(u"errors.csv"_s));
    QFile errors(dir.filePath(u"errors.csv"_s));
    QVERIFY(errors.open(QIODevice::ReadOnly));
    // The refused row is written back with its reason in an added column. The apostrophe before
    // =1+1 makes a spreadsheet take it as text.
    QCOMPARE(errors.readAll(), QByteArray("name,email,error\r\n'=1+1,nobody,E-mail is not an address"));

    // The import is listed with who ran it, and undone in one step.
    QLabel *job = nullptr;
    QTRY_VERIFY((job = screen->findChild<QLabel *>(u"jobLine"_s)));
    QVERIFY2(job->text().startsWith(u"people.csv · "_s + session->email), qPrintable(job->text()));
    QVERIFY2(job->text().endsWith(u"1 new, 1 filled, 0 skipped, 1 errors · done"_s), qPrintable(job->text()));
    session->confirmDialogs->nextAnswers.append(true);
    button(screen, u"Undo import"_s)->click();
    // Only Bea counts as removed: Ann was there before the import and is not deleted.
    QTRY_COMPARE(labelText(screen, u"statusText"_s),
                 u"Undone: 1 removed, 0 kept because they changed since"_s);
    // The list is loaded again: the import is marked undone and offers no second undo.
    const auto undoneListed = [screen] {
        const QList<QLabel *> lines = screen->findChildren<QLabel *>(u"jobLine"_s);
        return std::any_of(lines.cbegin(), lines.cend(),
                           [](QLabel *line) { return line->text().endsWith(u" · undone"_s); });
    };
    QTRY_VERIFY(undoneListed());
    // The helper returns null when no such button exists, which is the expected result here.
    QVERIFY(!button(screen, u"Undo import"_s));
    const Json left = backend.select(u"biz_contacts"_s, contactsOfOrg);
    // Ann remains and her name is empty again, so the undo also takes back what the import had
    // filled in.
    QCOMPARE(left.size(), 1u);
    QVERIFY(left[0]["display_name"].is_null());
}

// Changes the encoding by hand and back, imports with one column left out, and opens the same file
// again to see whether that choice was kept.
void SegmentsScreenTest::checkPanelRereadsAnotherEncodingAndRemembersTheColumns()
{
    LocalBackend backend = LocalBackend::shared();
    const auto session = TestContext::forNewMember(backend);
    QVERIFY(session->signIn());
    // Holds a settings file of this case's own, so the remembered columns neither come from nor
    // reach other settings.
    QTemporaryDir dir;
    (*session)->settings = std::make_unique<ConsoleSettings>(dir.filePath(u"settings.ini"_s));
    QWidget window;
    window.resize(900, 700);
    auto *screen = new SegmentsScreen(**session, &window);
    screen->resize(window.size());
    window.show();
    const QByteArray bytes = importFixture(u"windows-1252-semicolon.csv"_s);

    session->fileDialogs->nextFiles.append(QList<PickedFile>{{u"clients.csv"_s, bytes}});
    button(screen, u"Import contacts CSV"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    auto *encoding = panel->findChild<QComboBox *>(u"importEncodingChoice"_s);
    QCOMPARE(encoding->currentText(), u"Windows-1252"_s);
    // None of the three rows is known yet; the same file gives other numbers at the end.
    QTRY_COMPARE(labelText(panel, u"importDryRun"_s), u"3 new · 0 duplicates (skip) · 0 rows with errors"_s);
    // Read as UTF-8 the accents break: the preview shows what the user would get.
    encoding->setCurrentIndex(encoding->findText(u"UTF-8"_s));
    // The accented bytes of Windows-1252 are not valid UTF-8 here, so the decoder puts U+FFFD in
    // their place.
    QVERIFY(panelTexts(panel, u"columnPreview"_s).value(0).contains(QChar(QChar::ReplacementCharacter)));
    QCOMPARE(panelTexts(panel, u"importEncoding"_s).value(0), u"Encoding: UTF-8"_s);
    // The preview is decoded anew from the original bytes; text once decoded with replacement
    // characters could not be turned back.
    encoding->setCurrentIndex(encoding->findText(u"Windows-1252"_s));
    QCOMPARE(panelTexts(panel, u"columnPreview"_s).value(0), u"Renée Dupré · Jürgen Weiß · Café € Crème"_s);

    QList<QComboBox *> fields = panel->findChildren<QComboBox *>(u"columnField"_s);
    // Differs from what the panel proposes by itself. With the proposal left unchanged, the check
    // below could not tell a remembered choice from a new guess.
    fields[2]->setCurrentIndex(fields[2]->findText(u"ignore"_s));
    button(panel, u"Import"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    QTRY_COMPARE(labelText(screen, u"statusText"_s), u"CSV imported"_s);

    // The same header again: the columns go where they went last time.
    session->fileDialogs->nextFiles.append(QList<PickedFile>{{u"clients.csv"_s, bytes}});
    button(screen, u"Import contacts CSV"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panelTexts(panel, u"columnField"_s), (QStringList{u"display_name"_s, u"phone"_s, u"ignore"_s}));
    // Two rows are now contacts the organisation has (by phone); the third has only a name.
    QTRY_COMPARE(labelText(panel, u"importDryRun"_s), u"1 new · 2 duplicates (skip) · 0 rows with errors"_s);
}

// Creates the application object and runs the slots. The generated file has to be included after
// it because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(SegmentsScreenTest)
#include "SegmentsScreenTest.moc"
