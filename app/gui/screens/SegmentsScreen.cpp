/*
 * Counts contacts by segment, opens a segment's contacts in a panel for filtering and export, and
 * runs ingests, CSV imports, undos and outbox drains. Work that changes data goes through
 * m_actions.run(), so one such action holds the screen at a time, while counts, jobs and segment
 * rows are loads of their own generations, which never hold it. An ingest or import ends in
 * finishRun(), which clears the progress, shows the status and reloads. A CSV that needs a
 * decision goes from importCsv() to the check panel, whose shared ImportPanel state then feeds
 * importChecked(). One panel is open at a time, held in m_panel.
 */
#include "gui/screens/SegmentsScreen.h"

#include "core/config/ConsoleSettings.h"
#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/CrmService.h"
#include "core/support/Logging.h"
#include "core/support/WorkerThread.h"
#include "gui/widgets/BottomPanel.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A clickable line: the segment's name at the left, its count at the right.
QPushButton *makeSegmentLine(const QString &name, int count)
{
    // The labels sit in a layout inside the button, so the button has no text of its own: the
    // accessible name has to be set by hand. The object name is what the style sheet's selectors
    // match, so the two change together.
    auto *line = new QPushButton;
    line->setObjectName(QStringLiteral("segmentLine"));
    line->setAccessibleName(name);
    line->setCursor(Qt::PointingHandCursor);
    line->setStyleSheet(QStringLiteral("QPushButton#segmentLine { text-align: left; background: transparent;"
                                       " border: none; border-radius: 8px; padding: 0; min-height: 44px; }"
                                       "QPushButton#segmentLine:hover, QPushButton#segmentLine:focus {"
                                       " background: rgba(255, 255, 255, 20); }"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(12, 8, 12, 8);
    auto *nameLabel = new QLabel(name);
    nameLabel->setObjectName(QStringLiteral("segmentName"));
    auto *countLabel = new QLabel(QString::number(count));
    countLabel->setObjectName(QStringLiteral("segmentCount"));
    // The labels cover most of the button. Letting mouse events pass through them makes a click or
    // a hover on the text count as one on the button.
    for (QLabel *label : {nameLabel, countLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(nameLabel);
    row->addStretch();
    row->addWidget(countLabel);
    return line;
}

// Texts are built outside the coroutines: GCC 12 fails on some string literals in them.
QString segmentFailureText(const QString &name, const QString &message)
{
    return QStringLiteral("Could not load ") + name + QStringLiteral(": ") + message;
}

QStringList binExtensions()
{
    return {QStringLiteral("jsonl"), QStringLiteral("json"), QStringLiteral("txt")};
}

// Spreadsheets save tab-separated "Unicode text" as .txt (or .tsv); the check panel reads it.
QStringList csvExtensions()
{
    return {QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("txt")};
}

// An ingest takes several files and passes an empty name for the general line; an import passes
// the name of its one file.
QString readingText(const QString &fileName)
{
    return fileName.isEmpty() ? QStringLiteral("Reading bin files…")
                              : QStringLiteral("Reading %1…").arg(fileName);
}

// Decoding and a first look at the rows take a while for a large file: not on the UI thread.
QCoro::Task<CsvFileReading> readCsvFile(QByteArray bytes)
{
    // The bytes move into the closure, so the worker holds its own reference to them whatever the
    // caller does while the reading is under way.
    return onWorkerThread([bytes = std::move(bytes)] { return csvfile::read(bytes); });
}

QString checkTitleText(const QString &fileName)
{
    return QStringLiteral("Check “%1” before importing").arg(fileName);
}

QString encodingText(TextEncoding encoding)
{
    // Any byte is a Windows-1252 character, so that reading is a guess the user must see.
    if (encoding == TextEncoding::Windows1252)
        return QStringLiteral(
            "Encoding: Windows-1252. The file is not UTF-8: check that its accents read right "
            "below.");
    return QStringLiteral("Encoding: %1").arg(csvfile::encodingName(encoding));
}

QString delimiterName(QChar delimiter)
{
    if (delimiter == u';')
        return QStringLiteral("Semicolon");
    if (delimiter == u'\t')
        return QStringLiteral("Tab");
    return QStringLiteral("Comma");
}

QString columnTitle(const QString &header, qsizetype index)
{
    // The index counts from 0 and the title from 1: a blank header at index 2 shows as "Column 3".
    // A header that is not blank is shown untrimmed.
    return header.trimmed().isEmpty() ? QStringLiteral("Column %1").arg(index + 1) : header;
}

// A line of plain text that ends in "…" where the panel cuts it, rather than in the middle of
// a letter; text() keeps the whole line.
class ElidedLine : public QLabel
{
public:
    explicit ElidedLine(const QString &text)
        : QLabel(text)
    {
        // The text comes from the user's file; as plain text, a value that looks like markup is
        // shown as it is written.
        setTextFormat(Qt::PlainText);
    }

protected:
    // Cuts the text afresh at each paint for the width the label has then, so a wider panel shows
    // more of it without the label's text being set again.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideRight, area.width()),
                              foregroundRole());
    }
};

// The first values of one column, as the file reads in the chosen encoding and delimiter.
QString columnPreview(const QList<csv::Row> &rows, qsizetype column)
{
    // Starts at row 1, since row 0 is the header. Blank values and rows too short to have the
    // column are passed over, and simplified() folds line breaks inside a value into spaces:
    // "Ann", "" and "Bob" give "Ann · Bob".
    QStringList values;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QString value = column < rows[r].size() ? rows[r][column].text.simplified() : QString();
        if (!value.isEmpty())
            values.append(value);
    }
    return values.join(QStringLiteral(" · "));
}

QString csvImportedText()
{
    return QStringLiteral("CSV imported");
}

// A checked import's outcome: "CSV imported" as for a plain file when every row became a new
// contact, otherwise what became of the others.
QString importedText(const CheckedImportResult &outcome)
{
    // Each of the four conditions is needed for the short text: 5 new contacts and nothing else
    // give "CSV imported", but 5 new and 1 refused row give the full line, as does a cancelled
    // import even if all rows written so far were new.
    if (outcome.filled == 0 && outcome.skipped == 0 && outcome.refused.isEmpty() && !outcome.cancelled)
        return csvImportedText();
    const QLocale locale;
    QString text = QStringLiteral("CSV imported: %1 new · %2 filled · %3 skipped · %4 rows with errors")
                       .arg(locale.toString(outcome.created), locale.toString(outcome.filled),
                            locale.toString(outcome.skipped), locale.toString(outcome.refused.size()));
    if (outcome.cancelled)
        text += QStringLiteral(" (cancelled)");
    return text;
}

QString savedErrorsText(const QString &path)
{
    return QStringLiteral("Saved error rows to %1").arg(path);
}

QString checkingText()
{
    return QStringLiteral("Checking for duplicates…");
}

QString undoTitleText()
{
    return QStringLiteral("Undo import");
}

QString undoQuestionText()
{
    return QStringLiteral("Delete the contacts this import created and clear the fields it filled? "
                          "Contacts changed since the import stay as they are.");
}

QString cancelText()
{
    return QStringLiteral("Cancel");
}

QList<ContactField> fieldChoices()
{
    // The order here is the order of the items in every column's drop-down; showImportCheck()
    // finds the item to select by its index in this list.
    return {ContactField::DisplayName, ContactField::Phone, ContactField::Email, ContactField::Ignore};
}

ContactField fieldNamed(const QString &name)
{
    // Turns a remembered name back into a field. The names were stored from the drop-downs' texts,
    // which come from the same fieldName(), so the two match exactly; a name that fits no choice
    // leaves its column ignored.
    for (const ContactField field : fieldChoices()) {
        if (contactfiles::fieldName(field) == name)
            return field;
    }
    return ContactField::Ignore;
}

// The encodings the user can pick; UTF-16 follows the byte-order mark when there is one.
QList<TextEncoding> encodingChoices()
{
    // The order is that of the encoding drop-down's items, where choiceFor() supplies the value
    // whose index is selected.
    return {TextEncoding::Utf8, TextEncoding::Windows1252, TextEncoding::Utf16LeWithBom};
}

TextEncoding choiceFor(TextEncoding detected)
{
    // Folds the five encodings a reading can have into the three on offer, so that the lookup in
    // encodingChoices() finds an item: Utf16BeWithBom becomes Utf16LeWithBom, at index 2, and
    // Utf8WithBom becomes Utf8, at index 0. An encoding added to the enum needs a case here or a
    // choice of its own.
    switch (detected) {
    case TextEncoding::Utf8WithBom:
        return TextEncoding::Utf8;
    case TextEncoding::Utf16BeWithBom:
        return TextEncoding::Utf16LeWithBom;
    case TextEncoding::Utf8:
    case TextEncoding::Utf16LeWithBom:
    case TextEncoding::Windows1252:
        break;
    }
    return detected;
}

// UTF-16 picked for bytes that start with a big-endian byte-order mark reads them big-endian.
TextEncoding bytesEncoding(const QByteArray &bytes, TextEncoding picked)
{
    // The counterpart of choiceFor(): the drop-down has a single UTF-16 entry, so the byte order
    // is taken from the first two bytes, FE FF meaning big-endian.
    if (picked == TextEncoding::Utf16LeWithBom && bytes.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BeWithBom;
    return picked;
}

QList<DuplicateChoice> duplicateChoices()
{
    // Skip has to stay first: a drop-down selects its first item by itself, and showImportCheck()
    // writes its first dry-run line for Skip without asking the box.
    return {DuplicateChoice::Skip, DuplicateChoice::Fill, DuplicateChoice::Create};
}

QString duplicateChoiceText(DuplicateChoice choice)
{
    switch (choice) {
    case DuplicateChoice::Fill:
        return QStringLiteral("Fill the existing contact's empty fields");
    case DuplicateChoice::Create:
        return QStringLiteral("Create anyway");
    case DuplicateChoice::Skip:
        break;
    }
    return QStringLiteral("Skip");
}

QString jobWhen(const QString &iso)
{
    // A time that does not parse is shown as it came rather than dropped from the line.
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return when.isValid() ? QLocale().toString(when.toLocalTime(), QLocale::ShortFormat) : iso;
}

qint64 resultNumber(const Json &result, const char *member)
{
    // A member that is absent or not an integer gives -1, which jobText() takes as "leave this
    // count out"; a real 0 is kept and shown.
    const auto value = result.find(member);
    return value != result.end() && value->is_number_integer() ? value->get<qint64>() : -1;
}

// "people.csv · ann@example.com · 17/12/2026 03:10 · 1,204 new, 37 filled, 3 errors · done"
QString jobText(const CrmJob &job)
{
    const QLocale locale;
    QStringList counts;
    const auto add = [&](const char *member, const QString &format) {
        const qint64 number = resultNumber(job.result, member);
        if (number >= 0)
            counts.append(format.arg(locale.toString(number)));
    };
    // Two shapes of result are told apart by the "created" member: with it the line lists new,
    // filled, skipped and errors, without it imported and skipped. A result {"imported": 12} gives
    // "12 imported" alone, as its missing "skipped" adds nothing.
    if (job.result.contains("created")) {
        add("created", QStringLiteral("%1 new"));
        add("filled", QStringLiteral("%1 filled"));
        add("skipped", QStringLiteral("%1 skipped"));
        add("errors", QStringLiteral("%1 errors"));
    } else {
        add("imported", QStringLiteral("%1 imported"));
        add("skipped", QStringLiteral("%1 skipped"));
    }
    QStringList parts{job.files.isEmpty() ? QStringLiteral("CSV import") : job.files,
                      job.startedBy.isEmpty() ? QStringLiteral("—") : job.startedBy, jobWhen(job.when)};
    if (!counts.isEmpty())
        parts.append(counts.join(QStringLiteral(", ")));
    parts.append(job.status);
    return parts.join(QStringLiteral(" · "));
}

QString drainedText(int drained)
{
    return QStringLiteral("Drained %1").arg(drained);
}

// What the counts were counted over.
QString basisText(const SegmentTally &tally)
{
    const QString contacts = QLocale().toString(tally.contacts);
    return tally.wholeOrganisation
        ? QStringLiteral("Counted over all %1 contacts of the organisation.").arg(contacts)
        : QStringLiteral("Counted over the %1 newest contacts.").arg(contacts);
}

QString windowText(qsizetype shown, int counted)
{
    return QStringLiteral("%1 of %2 shown: those among the 500 newest contacts.")
        .arg(QLocale().toString(shown), QLocale().toString(counted));
}

// Rows of the segment list handed to the view at a time, as it scrolls.
constexpr qsizetype segmentPageRows = 50;

QString contactText(const RowMap &contact, const char *key)
{
    return hasValue(contact, key) ? textForm(contact.at(key)).trimmed() : QString();
}

// A contact as a tile: the name over e-mail · phone (a nameless contact goes by its e-mail or
// phone), its id in the tooltip.
TileRow contactTile(const RowMap &contact)
{
    QStringList details;
    for (const char *key : {"email", "phone", "company"}) {
        const QString text = contactText(contact, key);
        if (!text.isEmpty())
            details.append(text);
    }
    TileRow row;
    row.key = contactText(contact, "id");
    row.title = contactText(contact, "display_name");
    if (row.title.isEmpty())
        row.title = details.isEmpty() ? QStringLiteral("No name") : details.takeFirst();
    row.subtitle = details.join(QStringLiteral(" · "));
    row.toolTip = row.key;
    return row;
}

// Whether the contact's name, e-mail, phone or company contains `filter`, whatever its case.
bool contactMatches(const RowMap &contact, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    // The four fields are tested one by one, so a filter cannot match across two of them: "ann
    // 555" does not find a contact named "Ann" with the phone "555".
    for (const char *key : {"display_name", "email", "phone", "company"}) {
        if (contactText(contact, key).contains(filter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The open segment panel's list: the window's rows that match the filter, handed to the view a
// page at a time. The window is read once; the exports take it whole, whatever the filter.
struct SegmentListing
{
    QList<RowMap> rows;
    QList<qsizetype> matching; // indexes into rows
    qsizetype shown = 0;

    QList<TileRow> nextPage()
    {
        QList<TileRow> page;
        // Hands out the next 50 matches or what is left, and moves `shown` past them: 120 matches
        // come as 50, 50 and 20 rows, after which hasMore() is false and a further call returns an
        // empty page.
        const qsizetype end = std::min(matching.size(), shown + segmentPageRows);
        page.reserve(end - shown);
        for (; shown < end; ++shown)
            page.append(contactTile(rows.at(matching.at(shown))));
        return page;
    }
    bool hasMore() const { return shown < matching.size(); }

    void filter(const QString &text)
    {
        // Rebuilds the matches from all rows and starts again at the top, so the caller has to
        // replace the rows in the view, not append to them. Until the first call `matching` is
        // empty and no page has rows, even with an empty filter.
        const QString needle = text.trimmed();
        matching.clear();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (contactMatches(rows.at(i), needle))
                matching.append(i);
        }
        shown = 0;
    }
};

QString progressText(bool csvRows, qint64 done, qint64 total)
{
    return csvRows ? QStringLiteral("Importing… %1 of %2 rows").arg(done).arg(total)
                   : QStringLiteral("Ingesting… %1 of %2 lines").arg(done).arg(total);
}

} // namespace

SegmentsScreen::SegmentsScreen(AppContext &context, QWidget *parent)
    : ScrollPage(parent)
    , m_context(context)
    , m_actions(this, [this](bool busy) { setBusy(busy); })
{
    // Builds the whole page before it loads anything. The busy callback given to m_actions touches
    // the buttons created here, which is sound because only run() calls it and no action starts
    // before the constructor ends.
    setObjectName(QStringLiteral("segmentsScreen"));
    QVBoxLayout *column = this->column();
    column->addWidget(typography::makeTitle(QStringLiteral("CRM segments")));
    auto *about = new QLabel(QStringLiteral("Computed from biz_contacts / inbox. Export CSV or vCard."));
    about->setWordWrap(true);
    column->addWidget(about);

    m_basisLabel = new QLabel;
    m_basisLabel->setObjectName(QStringLiteral("countBasis"));
    m_basisLabel->setVisible(false);
    column->addWidget(m_basisLabel);

    auto *lines = new QWidget;
    m_segmentLines = new QVBoxLayout(lines);
    m_segmentLines->setContentsMargins(0, 0, 0, 0);
    m_segmentLines->setSpacing(2);
    column->addWidget(lines);

    column->addWidget(controls::makeDivider());

    column->addWidget(typography::makeSectionHeading(QStringLiteral("Bins ingest (JSONL)")));
    m_ingest = controls::makeButton(QStringLiteral("Ingest bin JSONL files"), controls::ButtonStyle::Filled);
    m_import = controls::makeButton(QStringLiteral("Import contacts CSV"), controls::ButtonStyle::Outlined);
    m_pendingLabel = new QLabel;
    m_pendingLabel->setObjectName(QStringLiteral("pendingText"));
    m_drain = controls::makeButton(QStringLiteral("Drain outbox"), controls::ButtonStyle::Outlined);
    m_progressLabel = widgets::plainLabel(QString());
    m_progressLabel->setObjectName(QStringLiteral("progressText"));
    m_progressBar = new QProgressBar;
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumHeight(6);
    // Stops after the batch in flight; what was written stays, and the status line says how much.
    m_cancelButton = controls::makeButton(QStringLiteral("Cancel"), controls::ButtonStyle::Text);
    m_statusLabel = widgets::plainLabel(QString());
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveErrors = controls::makeButton(QStringLiteral("Save error rows"), controls::ButtonStyle::Outlined);
    m_saveErrors->setVisible(false);
    // These two are added here and not where they are made, so that they come above the pending
    // line and the drain button in the column.
    for (QWidget *widget : {static_cast<QWidget *>(m_ingest), static_cast<QWidget *>(m_import)})
        column->addWidget(widget, 0, Qt::AlignLeft);
    column->addWidget(m_pendingLabel);
    column->addWidget(m_drain, 0, Qt::AlignLeft);
    column->addWidget(m_progressLabel);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressBar, 1);
    progressRow->addWidget(m_cancelButton);
    column->addLayout(progressRow);
    column->addWidget(m_statusLabel);
    column->addWidget(m_saveErrors, 0, Qt::AlignLeft);
    column->addWidget(controls::makeDivider());
    column->addWidget(typography::makeSectionHeading(QStringLiteral("Recent imports and ingests")));
    auto *jobs = new QWidget;
    m_jobLines = new QVBoxLayout(jobs);
    m_jobLines->setContentsMargins(0, 0, 0, 0);
    column->addWidget(jobs);

    connect(m_ingest, &QPushButton::clicked, this, &SegmentsScreen::ingest);
    connect(m_import, &QPushButton::clicked, this, &SegmentsScreen::importCsv);
    connect(m_drain, &QPushButton::clicked, this, &SegmentsScreen::drain);
    connect(m_cancelButton, &QPushButton::clicked, this, &SegmentsScreen::cancelRunning);
    connect(m_saveErrors, &QPushButton::clicked, this, &SegmentsScreen::saveErrorRows);

    // The pending line reads 0 until the first load answers. setStatus() and endProgress() with
    // nothing to show hide the status line, the progress line and bar, and the cancel button.
    m_pendingLabel->setText(QStringLiteral("CRM outbox pending: 0"));
    setStatus(QString());
    endProgress();
    // The loads come last, as their callbacks fill the layouts and labels made above. They run
    // side by side, each with its own generation, so neither makes the other's answer stale.
    load();
    loadJobs();
}

QCoro::Task<> SegmentsScreen::load()
{
    // The service pointer is taken here so that the coroutine below captures it and not the
    // screen: the coroutine may resume after the screen is gone, while the callbacks that use
    // `this` run only if it is still there.
    CrmService *crm = m_context.crm.get();
    return m_actions.load(
        m_countLoads,
        [crm]() -> QCoro::Task<std::pair<SegmentTally, qsizetype>> {
            const SegmentTally counts = co_await crm->segmentCounts();
            const QList<RowMap> pending = co_await crm->pendingOutbox();
            co_return std::pair(counts, pending.size());
        },
        [this](std::pair<SegmentTally, qsizetype> loaded) {
            // The counts and the pending number arrive as one pair: if either read throws, neither
            // is replaced, and the line and the list stay those of one load.
            m_tally = std::move(loaded.first);
            m_pending = static_cast<int>(loaded.second);
            showCounts();
        },
        [](const Failure &failure) {
            // The numbers shown before stay.
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] load: ") + failure.message;
        });
}

void SegmentsScreen::showCounts()
{
    // The lines are made anew from m_tally at each load. The basis line is hidden for an
    // organisation without contacts, where it would say only that 0 were counted.
    widgets::clearLayout(m_segmentLines);
    QWidget *previous = nullptr;
    m_basisLabel->setText(basisText(m_tally));
    m_basisLabel->setVisible(m_tally.contacts > 0);
    for (const SegmentCount &segment : std::as_const(m_tally.segments)) {
        QPushButton *line = makeSegmentLine(segment.name, segment.count);
        // The name is captured by value: the click comes later, when another load may have
        // replaced m_tally and the segment this loop refers to.
        connect(line, &QPushButton::clicked, this, [this, name = segment.name] { openSegment(name); });
        m_segmentLines->addWidget(line);
        previous = line;
    }
    // New lines join the focus chain at its end; Tab reaches them before the buttons below.
    if (previous) {
        QWidget::setTabOrder(previous, m_ingest);
        QWidget::setTabOrder(m_ingest, m_import);
        QWidget::setTabOrder(m_import, m_drain);
        QWidget::setTabOrder(m_drain, m_cancelButton);
    }
    m_pendingLabel->setText(QStringLiteral("CRM outbox pending: %1").arg(m_pending));
}

void SegmentsScreen::setBusy(bool busy)
{
    // Covers what starts an action through run(). The cancel button is left out because it has to
    // work during a run, and the segment lines because opening a segment is a load and may overlap
    // an action.
    m_ingest->setEnabled(!busy);
    m_import->setEnabled(!busy);
    m_drain->setEnabled(!busy);
    m_saveErrors->setEnabled(!busy);
    // The undo buttons are rebuilt with every job list, so they are looked up by object name
    // rather than kept in members; showJobs() gives the same name and sets the state of those it
    // makes during a run.
    for (QPushButton *undo : findChildren<QPushButton *>(QStringLiteral("undoImport")))
        undo->setEnabled(!busy);
    if (m_exportExcel)
        m_exportExcel->setEnabled(!busy);
}

void SegmentsScreen::setStatus(const QString &text)
{
    // The text is kept beside the label so that openSegment() can tell whether the line still
    // shows its own failure before clearing it. An empty text hides the line and the space it
    // takes.
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->setVisible(!text.isEmpty());
}

void SegmentsScreen::showProgress(const QString &text, qint64 done, qint64 total)
{
    // An empty text hides both the line and the bar, which is how endProgress() clears them; a
    // total of 0 or less means that the amount of work is not known yet.
    m_progressLabel->setText(text);
    m_progressLabel->setVisible(!text.isEmpty());
    m_progressBar->setVisible(!text.isEmpty());
    if (total > 0) {
        // Counts beyond int range still show as a fraction.
        m_progressBar->setRange(0, 1000);
        // The bar runs to 1000 whatever the total: 3 of 4 rows give 750, and so do 3,000,000,000
        // of 4,000,000,000. The product is taken in 64 bits, and only the quotient is narrowed to
        // int.
        m_progressBar->setValue(static_cast<int>(done * 1000 / total));
    } else {
        m_progressBar->setRange(0, 0); // not known yet: a moving bar
    }
}

void SegmentsScreen::endProgress()
{
    showProgress(QString(), 0, 0);
    // Dropping the flag makes a later cancelRunning() do nothing, so a click cannot reach a run
    // that has already ended.
    m_cancel.reset();
    m_cancelButton->setVisible(false);
}

void SegmentsScreen::offerCancel(CancelFlag cancel)
{
    // Each run brings its own flag. The button is enabled again here because cancelRunning()
    // disables it after a click, and that state would otherwise last into the next run.
    m_cancel = std::move(cancel);
    m_cancelButton->setEnabled(true);
    m_cancelButton->setVisible(true);
}

void SegmentsScreen::cancelRunning()
{
    if (!m_cancel)
        return;
    // Only asks the run to stop: the coroutine goes on until the service returns, and finishRun()
    // then clears the progress. The busy state holds until that moment, so no new action starts in
    // between.
    m_cancel->cancel();
    // The batch in flight still completes; one click is enough.
    m_cancelButton->setEnabled(false);
}

QCoro::Task<std::optional<QList<PickedFile>>> SegmentsScreen::pickFiles(QStringList extensions, bool several)
{
    // Returns files only if there is at least one and the screen is still alive. Callers rely on
    // both: they use first() without a test and touch the screen right after a result that is not
    // empty.
    FileDialogs *dialogs = m_context.platform.fileDialogs.get();
    if (!dialogs)
        co_return std::nullopt;
    // Named tasks: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<std::optional<QList<PickedFile>>> picking = dialogs->openFiles(extensions, several);
    // Two layers of optional: the outer one is empty when the screen went while the dialog was
    // open, the inner one when the dialog gave no files. An empty list counts as no files too.
    std::optional<std::optional<QList<PickedFile>>> files = co_await m_actions.whileAlive(std::move(picking));
    if (!files || !*files || (*files)->isEmpty())
        co_return std::nullopt;
    co_return std::move(**files);
}

SegmentsScreen::RunStart SegmentsScreen::beginRun(const QString &readingLine, bool csvRows)
{
    // Shows the moving bar and creates what a run hands to the service: a cancel flag, which the
    // Cancel button holds as well, and a progress callback. Called once the files are known, so
    // that closing the dialog shows no progress.
    showProgress(readingLine, 0, 0);
    RunStart run;
    offerCancel(run.cancel);
    const QPointer<SegmentsScreen> screen(this);
    // The service may report progress after the screen is gone, so the callback holds a guarded
    // pointer, not `this`. Rows or lines are named according to the kind of run, fixed here for
    // all its reports.
    run.progress = [screen, csvRows](qint64 done, qint64 total) {
        if (screen)
            screen->showProgress(progressText(csvRows, done, total), done, total);
    };
    return run;
}

QCoro::Task<> SegmentsScreen::ingest()
{
    CrmService *crm = m_context.crm.get();
    // The action covers the file dialog as well: the screen is busy from the click on, so no
    // second dialog or other change can start while the user chooses files.
    return m_actions.run(
        [this, crm]() -> QCoro::Task<Result<RunOutcome>> {
            // After this await the screen is touched only if files came back, since an empty
            // result may mean that the screen has gone. The empty outcome has no status and asks
            // for no reload, so the line from an earlier run stays.
            QCoro::Task<std::optional<QList<PickedFile>>> picking = pickFiles(binExtensions(), true);
            const std::optional<QList<PickedFile>> files = co_await std::move(picking);
            if (!files)
                co_return Result<RunOutcome>::done({});
            const RunStart run = beginRun(readingText(QString()), false);
            // A file that is not text fails the run as a whole, before anything is written.
            const Result<IngestResult> result
                = co_await crm->ingestJsonlFiles(*files, run.progress, run.cancel);
            // A failed ingest is passed on as a finished run with its message as the status. That
            // keeps the reload flag set, which finishRun() would not reach for a failed Result.
            co_return Result<RunOutcome>::done(
                {result.isDone() ? result.value().message : result.message(), true});
        },
        [this](const Result<RunOutcome> &result) { finishRun(result); });
}

QCoro::Task<> SegmentsScreen::importCsv()
{
    CrmService *crm = m_context.crm.get();
    // Has three ways to end: the file is imported at once, it comes back with its reading for the
    // check panel, or no file was chosen. The panel opens from the finish callback, when the busy
    // state is off again, because its Import button starts an action of its own.
    return m_actions.run(
        [this, crm]() -> QCoro::Task<Result<RunOutcome>> {
            QCoro::Task<std::optional<QList<PickedFile>>> picking = pickFiles(csvExtensions(), false);
            const std::optional<QList<PickedFile>> files = co_await std::move(picking);
            if (!files)
                co_return Result<RunOutcome>::done({});
            const QString fileName = files->first().baseName;
            const RunStart run = beginRun(readingText(fileName), true);
            QCoro::Task<CsvFileReading> reading = readCsvFile(files->first().bytes);
            // The decoding runs on another thread while the screen may close. An empty value means
            // it has, and the early return then touches no member.
            const std::optional<CsvFileReading> read = co_await m_actions.whileAlive(std::move(reading));
            if (!read)
                co_return Result<RunOutcome>::done({});
            // This outcome carries a reading but no status and no reload: finishRun() then only
            // clears the progress, and the presence of `check` is what makes the finish callback
            // open the panel.
            RunOutcome toCheck;
            toCheck.check = *read;
            toCheck.fileName = fileName;
            toCheck.bytes = files->first().bytes;
            if (read->needsDecision()) {
                // A spreadsheet's file in a Windows code page, with semicolons, or with its own
                // column names: the user checks the reading first.
                co_return Result<RunOutcome>::done(std::move(toCheck));
            }
            // A plain file imports as it is unless a row repeats a contact or an earlier row:
            // then the user decides what becomes of the duplicates.
            QCoro::Task<Result<ImportCheck>> checking
                = crm->checkImport(read->text, read->delimiter, read->fields);
            const Result<ImportCheck> checked = co_await std::move(checking);
            // Nothing has been imported at this point, so the failure goes on as a failed Result:
            // its message is shown and the counts are not read again.
            if (checked.isFailed())
                co_return Result<RunOutcome>::failed(checked.failure());
            if (checked.value().duplicates() > 0) {
                // The finished check goes along with the reading, so the panel can show its
                // dry-run line at once instead of checking the same text a second time.
                toCheck.checked = checked.value();
                co_return Result<RunOutcome>::done(std::move(toCheck));
            }
            // The rows before a failing insert stay written, so the counts reload either way.
            QCoro::Task<Result<>> importing
                = crm->importCsvText(read->text, run.progress, run.cancel, fileName);
            const Result<> result = co_await std::move(importing);
            co_return Result<RunOutcome>::done(
                {result.isDone() ? csvImportedText() : result.message(), true});
        },
        [this](const Result<RunOutcome> &result) {
            // Runs before the panel opens, so that the progress line and the cancel button of the
            // reading are gone when the user starts deciding.
            finishRun(result);
            if (result.isDone() && result.value().check) {
                // The state is shared, not owned by the panel: the panel's handlers, a check under
                // way and the import that follows the panel's dismissal each hold it, and the
                // import may still need it when the panel is gone.
                auto state = std::make_shared<ImportPanel>();
                state->fileName = result.value().fileName;
                state->bytes = result.value().bytes;
                state->reading = *result.value().check;
                state->fields = state->reading.fields;
                state->check = result.value().checked;
                showImportCheck(std::move(state));
            }
        });
}

void SegmentsScreen::showImportCheck(std::shared_ptr<ImportPanel> state)
{
    // Builds the panel around one shared state. A change of encoding or delimiter flows from the
    // reading to new column boxes and from those to a new check; a change of a column's field
    // starts at the check. The duplicates choice needs no new check, only another line about the
    // one there is. The Import button hands the state and the choice to importChecked().
    if (m_panel)
        m_panel->dismiss();
    auto *panel = new BottomPanel(this);
    m_panel = panel;
    const QPointer<BottomPanel> guard(panel);
    // The list itself is shared because several handlers have to see the same boxes after
    // showColumns() has replaced them. Its entries are guarded pointers, since clearing the grid
    // deletes the boxes they point to.
    const auto fieldBoxes = std::make_shared<QList<QPointer<QComboBox>>>();
    QVBoxLayout *content = panel->content();

    auto *title = typography::makeMediumTitle(checkTitleText(state->fileName));
    title->setObjectName(QStringLiteral("importCheckTitle"));
    title->setWordWrap(true);
    content->addWidget(title);
    auto *encoding = widgets::plainLabel(encodingText(state->reading.encoding));
    encoding->setObjectName(QStringLiteral("importEncoding"));
    encoding->setWordWrap(true);
    content->addWidget(encoding);

    // The encoding is shown and can be changed: the preview below reads the bytes anew.
    QComboBox *encodingChoice = controls::addDropDown(content, QStringLiteral("Encoding"));
    encodingChoice->setObjectName(QStringLiteral("importEncodingChoice"));
    for (const TextEncoding candidate : encodingChoices())
        encodingChoice->addItem(csvfile::encodingName(candidate), static_cast<int>(candidate));
    // The detected encoding is mapped to one on offer before the lookup; Utf16BeWithBom itself is
    // not in the list and would give index -1, an empty box.
    encodingChoice->setCurrentIndex(
        static_cast<int>(encodingChoices().indexOf(choiceFor(state->reading.encoding))));

    QComboBox *delimiter = controls::addDropDown(content, QStringLiteral("Delimiter"));
    delimiter->setObjectName(QStringLiteral("importDelimiter"));
    for (const QChar candidate : csvfile::delimiters())
        delimiter->addItem(delimiterName(candidate), QVariant(candidate));
    delimiter->setCurrentIndex(static_cast<int>(csvfile::delimiters().indexOf(state->reading.delimiter)));

    // One line per column: its header, the field it fills, and its first values.
    auto *columns = new QWidget;
    auto *grid = new QGridLayout(columns);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(2, 1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(columns);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // its drop-downs are the stops for Tab
    // On the panel's own background, like the rest of its content.
    scroll->viewport()->setAutoFillBackground(false);
    columns->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->addWidget(scroll);

    QComboBox *duplicates = controls::addDropDown(content, QStringLiteral("Duplicates"));
    duplicates->setObjectName(QStringLiteral("importDuplicates"));
    for (const DuplicateChoice choice : duplicateChoices())
        duplicates->addItem(duplicateChoiceText(choice), static_cast<int>(choice));
    auto *dryRun = widgets::plainLabel(QString());
    dryRun->setObjectName(QStringLiteral("importDryRun"));
    dryRun->setWordWrap(true);
    content->addWidget(dryRun);

    auto *importButton = controls::makeButton(QStringLiteral("Import"), controls::ButtonStyle::Filled);
    const QPointer<QLabel> dryRunGuard(dryRun);
    const QPointer<QComboBox> duplicatesGuard(duplicates);
    // A reading in which no column fills a field would write empty contacts only.
    const auto allowImport = [fieldBoxes, importButton] {
        // One column that is not ignored is enough. With boxes set to Ignore, Phone and Ignore the
        // button is enabled; when the Phone box changes to Ignore too, it is disabled.
        const bool fillsSome
            = std::any_of(fieldBoxes->cbegin(), fieldBoxes->cend(), [](const QPointer<QComboBox> &box) {
                  return box && box->currentData().toInt() != static_cast<int>(ContactField::Ignore);
              });
        importButton->setEnabled(fillsSome);
    };
    // Any change of the reading makes the last check stale: check again.
    const auto recheck = [this, state, guard, dryRunGuard, duplicatesGuard, fieldBoxes] {
        // Collects one field per box in column order, so that entry i belongs to column i; a box
        // that is gone counts as Ignore and keeps the places of those after it. The old check is
        // dropped before the new one starts, so an import clicked meanwhile cannot use a check
        // made for other fields.
        state->fields.clear();
        for (const QPointer<QComboBox> &box : std::as_const(*fieldBoxes))
            state->fields.append(box ? static_cast<ContactField>(box->currentData().toInt())
                                     : ContactField::Ignore);
        state->check.reset();
        checkPanel(state, guard, dryRunGuard, duplicatesGuard);
    };
    const auto showColumns = [this, state, fieldBoxes, grid, allowImport, recheck] {
        // Rebuilds the grid from the reading: the old boxes go first, then one line is added per
        // header cell. Callers that need a check run recheck() afterwards, because it reads the
        // boxes made here.
        widgets::clearLayout(grid);
        fieldBoxes->clear();
        // The first of these rows is the header, which columnPreview() leaves out, so at most
        // three values are shown per column.
        const QList<csv::Row> rows = state->reading.leadingRows(4);
        // A file with this header was imported before: its columns go where they went then.
        const QStringList remembered
            = m_context.settings ? m_context.settings->columnMapping(state->reading.header) : QStringList();
        for (qsizetype i = 0; i < state->reading.header.size(); ++i) {
            const int line = static_cast<int>(i);
            auto *name = widgets::plainLabel(columnTitle(state->reading.header[i], i));
            name->setObjectName(QStringLiteral("columnHeader"));
            auto *field = new QComboBox;
            field->setObjectName(QStringLiteral("columnField"));
            field->setAccessibleName(columnTitle(state->reading.header[i], i));
            for (const ContactField choice : fieldChoices())
                field->addItem(contactfiles::fieldName(choice), static_cast<int>(choice));
            // A mapping remembered for this header goes before the fields the reading proposes.
            // Without settings or an earlier import the list is empty and the proposal is used.
            const ContactField preselected
                = remembered.isEmpty() ? state->reading.fields.value(i) : fieldNamed(remembered[i]);
            field->setCurrentIndex(static_cast<int>(fieldChoices().indexOf(preselected)));
            auto *preview = new ElidedLine(columnPreview(rows, i));
            preview->setObjectName(QStringLiteral("columnPreview"));
            // Cut at the panel's edge rather than widening it; the whole line is the tooltip.
            preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            preview->setToolTip(preview->text());
            grid->addWidget(name, line, 0);
            grid->addWidget(field, line, 1);
            grid->addWidget(preview, line, 2);
            fieldBoxes->append(field);
            // Connected only after the items and the preselection are in place: both change the
            // current index, and each would start a check while the later columns have no box yet.
            QObject::connect(field, &QComboBox::currentIndexChanged, field, allowImport);
            QObject::connect(field, &QComboBox::currentIndexChanged, field, recheck);
        }
        allowImport();
    };
    // Has to run before the height is set below, which is taken from the filled grid: a grid 120
    // pixels high gets 120, one of 500 gets 320 and scrolls.
    showColumns();
    // The panel takes its height when it opens: a long header scrolls inside it.
    scroll->setFixedHeight(std::min(columns->sizeHint().height(), 320));
    connect(delimiter, &QComboBox::currentIndexChanged, panel, [state, delimiter, showColumns, recheck] {
        // The order matters: the reading is split anew, then the boxes are rebuilt from its
        // header, then the check reads those boxes. Checking first would send the old columns with
        // the new delimiter.
        state->reading.setDelimiter(delimiter->currentData().toChar());
        showColumns();
        recheck();
    });
    connect(encodingChoice, &QComboBox::currentIndexChanged, panel,
            [state, encodingChoice, encoding, showColumns, recheck] {
                // The bytes are decoded afresh from the file's own content, never from the text
                // shown so far, so a wrong pick loses nothing and can be changed back.
                state->reading.encoding = static_cast<TextEncoding>(encodingChoice->currentData().toInt());
                state->reading.text
                    = csvfile::decode(state->bytes, bytesEncoding(state->bytes, state->reading.encoding));
                // Called with the delimiter already chosen, because the text under it has just
                // been replaced; showColumns() below takes the header, the fields and the leading
                // rows from the reading.
                state->reading.setDelimiter(state->reading.delimiter);
                encoding->setText(encodingText(state->reading.encoding));
                showColumns();
                recheck();
            });
    connect(duplicates, &QComboBox::currentIndexChanged, panel, [state, dryRun, duplicates] {
        // While a check is under way there is no line to rewrite: checkPanel() reads the box when
        // its answer comes and so uses the choice made meanwhile.
        if (state->check)
            dryRun->setText(contactimport::dryRunLine(
                *state->check, static_cast<DuplicateChoice>(duplicates->currentData().toInt()), QLocale()));
    });

    auto *cancel = controls::makeButton(QStringLiteral("Cancel"), controls::ButtonStyle::Text);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(importButton);
    buttons->addWidget(cancel);
    buttons->addStretch();
    content->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, panel, [guard] {
        if (guard)
            guard->dismiss();
    });
    connect(importButton, &QPushButton::clicked, panel, [this, guard, state, duplicates, fieldBoxes] {
        // A panel that is closing may still receive a click; without this test a double click
        // would reach importChecked() twice.
        if (!guard || guard->isClosing())
            return;
        // The fields are stored by name under the file's header, for showColumns() to find when a
        // file with the same header comes again. This happens on Import only, so a cancelled panel
        // leaves the remembered mapping as it was.
        QStringList names;
        for (const QPointer<QComboBox> &box : std::as_const(*fieldBoxes))
            names.append(box ? box->currentText() : contactfiles::fieldName(ContactField::Ignore));
        if (m_context.settings && !state->reading.header.isEmpty())
            m_context.settings->rememberColumnMapping(state->reading.header, names);
        // Read before the panel is dismissed, since the drop-down belongs to the panel.
        const auto choice = static_cast<DuplicateChoice>(duplicates->currentData().toInt());
        guard->dismiss();
        importChecked(state, choice);
    });
    panel->open();
    // A check that came with the state is described at once. Otherwise recheck() makes the first
    // one, which writes its own line when it ends.
    if (state->check)
        dryRun->setText(contactimport::dryRunLine(*state->check, DuplicateChoice::Skip, QLocale()));
    else
        recheck();
}

QCoro::Task<> SegmentsScreen::checkPanel(std::shared_ptr<ImportPanel> state, QPointer<BottomPanel> panel,
                                         QPointer<QLabel> dryRun, QPointer<QComboBox> choice)
{
    CrmService *crm = m_context.crm.get();
    // Each call takes the next number, and only the call holding the latest may write. If the user
    // changes two columns quickly, checks 1 and 2 run together, and the answer to 1 is dropped
    // even when it arrives after that to 2.
    const int mine = ++state->generation;
    if (dryRun)
        dryRun->setText(checkingText());
    QCoro::Task<Result<ImportCheck>> checking
        = crm->checkImport(state->reading.text, state->reading.delimiter, state->fields);
    const Result<ImportCheck> checked = co_await std::move(checking);
    // The panel is the screen's child: while it is open, the screen is there.
    if (!panel || panel->isClosing() || !dryRun || !choice || state->generation != mine)
        co_return;
    // The message takes the place of the dry-run line and state->check stays empty. The Import
    // button is not disabled by this; importChecked() then checks again itself.
    if (checked.isFailed()) {
        dryRun->setText(checked.message());
        co_return;
    }
    // The check is kept for importChecked() and for later changes of the duplicates choice. The
    // choice is read now, after the wait, not when the check began.
    state->check = checked.value();
    dryRun->setText(contactimport::dryRunLine(
        *state->check, static_cast<DuplicateChoice>(choice->currentData().toInt()), QLocale()));
}

QCoro::Task<> SegmentsScreen::importChecked(std::shared_ptr<ImportPanel> state, DuplicateChoice choice)
{
    CrmService *crm = m_context.crm.get();
    // Imports what the panel was left with. The check made or reused here travels in the outcome
    // to the finish callback, where it is kept together with the refused rows, since saving the
    // error rows needs both.
    return m_actions.run(
        [this, crm, state, choice]() -> QCoro::Task<Result<RunOutcome>> {
            const RunStart run = beginRun(readingText(state->fileName), true);
            // Imported as checked; a check still under way (or never finished) is made now.
            std::optional<ImportCheck> check = state->check;
            if (!check) {
                QCoro::Task<Result<ImportCheck>> checking
                    = crm->checkImport(state->reading.text, state->reading.delimiter, state->fields);
                const Result<ImportCheck> checked = co_await std::move(checking);
                // A failed check ends the action before any row is imported, so it is passed on as
                // a failure and nothing is reloaded; a failed import further down does ask for the
                // reload.
                if (checked.isFailed())
                    co_return Result<RunOutcome>::failed(checked.failure());
                check = checked.value();
            }
            QCoro::Task<Result<CheckedImportResult>> importing
                = crm->importChecked(*check, choice, state->fileName, run.progress, run.cancel);
            const Result<CheckedImportResult> result = co_await std::move(importing);
            if (result.isFailed())
                co_return Result<RunOutcome>::done({result.message(), true});
            RunOutcome outcome{importedText(result.value()), true};
            outcome.checked = std::move(check);
            outcome.imported = result.value();
            outcome.fileName = state->fileName;
            co_return Result<RunOutcome>::done(std::move(outcome));
        },
        [this](const Result<RunOutcome> &result) {
            finishRun(result);
            // Only an import that ran to a result replaces what is kept for saving error rows. The
            // button shows when that import refused rows and hides again after one that refused
            // none.
            if (result.isDone() && result.value().imported) {
                m_lastCheck = result.value().checked;
                m_lastRefused = result.value().imported->refused;
                m_lastFileName = result.value().fileName;
                m_saveErrors->setVisible(!m_lastRefused.isEmpty());
            }
        });
}

QCoro::Task<> SegmentsScreen::saveErrorRows()
{
    CrmService *crm = m_context.crm.get();
    // Check, rows and file name are copied at the click, so the service works on one consistent
    // set even if the members change later. The empty check only fills in when none is kept.
    return m_actions.run([crm, check = m_lastCheck.value_or(ImportCheck{}), refused = m_lastRefused,
                          fileName = m_lastFileName] { return crm->saveErrorRows(check, refused, fileName); },
                         [this](const Result<std::optional<QString>> &result) {
                             // Three endings: a failure shows its message, a path says where the
                             // rows went, and a result without a path leaves the status line
                             // alone.
                             if (result.isFailed())
                                 setStatus(result.message());
                             else if (result.value())
                                 setStatus(savedErrorsText(*result.value()));
                         });
}

QCoro::Task<> SegmentsScreen::loadJobs()
{
    CrmService *crm = m_context.crm.get();
    // Jobs have a generation of their own, so that a count load started at the same time, as in
    // finishRun(), does not make this answer stale. Of two overlapping job loads only the newer
    // one is shown.
    return m_actions.load(
        m_jobLoads,
        [crm]() -> QCoro::Task<QList<CrmJob>> {
            const Result<QList<CrmJob>> jobs = co_await crm->recentJobs();
            co_return jobs.isDone() ? jobs.value() : QList<CrmJob>{};
        },
        [this](const QList<CrmJob> &jobs) { showJobs(jobs); },
        [](const Failure &failure) {
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] jobs: ") + failure.message;
        });
}

void SegmentsScreen::showJobs(const QList<CrmJob> &jobs)
{
    widgets::clearLayout(m_jobLines);
    for (const CrmJob &job : jobs) {
        // One widget per line, so that clearing the list deletes its label and button.
        auto *line = new QWidget;
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto *text = widgets::plainLabel(jobText(job));
        text->setObjectName(QStringLiteral("jobLine"));
        text->setWordWrap(true);
        text->setToolTip(job.id);
        row->addWidget(text, 1);
        if (job.undoable) {
            auto *undo = controls::makeButton(QStringLiteral("Undo import"), controls::ButtonStyle::Text);
            undo->setObjectName(QStringLiteral("undoImport"));
            undo->setAccessibleName(QStringLiteral("Undo import %1").arg(job.files));
            // setBusy() reaches only the buttons that exist when it is called. A list that arrives
            // during a run makes new ones, which have to take the busy state here or they would
            // look clickable until the run ends.
            undo->setEnabled(!m_actions.isBusy());
            // The id is captured by value because the job list passed in does not outlive this
            // call, while the button does.
            connect(undo, &QPushButton::clicked, this, [this, id = job.id] { undoImport(id); });
            row->addWidget(undo);
        }
        m_jobLines->addWidget(line);
    }
}

QCoro::Task<> SegmentsScreen::undoImport(QString jobId)
{
    CrmService *crm = m_context.crm.get();
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    // The question is asked inside the action, so the screen is busy while it is open. The result
    // has three forms: a failure, an outcome, or an empty value when the user declined or no
    // dialogs are available.
    return m_actions.run(
        [crm, dialogs, jobId]() -> QCoro::Task<Result<std::optional<UndoOutcome>>> {
            if (!dialogs)
                co_return Result<std::optional<UndoOutcome>>::done(std::nullopt);
            QCoro::Task<bool> asking
                = dialogs->confirm(undoTitleText(), undoQuestionText(), cancelText(), undoTitleText());
            if (!co_await std::move(asking))
                co_return Result<std::optional<UndoOutcome>>::done(std::nullopt);
            const Result<UndoOutcome> undone = co_await crm->undoImport(jobId);
            if (undone.isFailed())
                co_return Result<std::optional<UndoOutcome>>::failed(undone.failure());
            co_return Result<std::optional<UndoOutcome>>::done(undone.value());
        },
        [this](const Result<std::optional<UndoOutcome>> &result) {
            // The counts are read again only after an undo that took place. The job list is read
            // again in every case, also after a failure or a declined question.
            if (result.isFailed()) {
                setStatus(result.message());
            } else if (result.value()) {
                setStatus(
                    contactimport::undoneText(result.value()->removed, result.value()->kept, QLocale()));
                load();
            }
            loadJobs();
        });
}

void SegmentsScreen::finishRun(const Result<RunOutcome> &result)
{
    // The common end of ingest(), importCsv() and importChecked(). The progress is cleared first
    // because every path, including a dialog closed without files, comes through here. A missing
    // status leaves the line unchanged, and a failed Result returns before the reload.
    endProgress();
    if (result.isFailed()) {
        setStatus(result.message());
        return;
    }
    if (result.value().status)
        setStatus(*result.value().status);
    if (result.value().reload) {
        load();
        loadJobs();
    }
}

QCoro::Task<> SegmentsScreen::drain()
{
    CrmService *crm = m_context.crm.get();
    // A second drain while one runs would read the same pending rows and mark them twice.
    return m_actions.run([crm] { return crm->drainOutbox(); },
                         [this](const Result<int> &result) {
                             if (result.isFailed()) {
                                 // The pending rows could not be read: nothing changed.
                                 qCDebug(lcCrm).noquote()
                                     << QStringLiteral("[Crm] drain: ") + result.message();
                                 return;
                             }
                             // The reload brings the pending number up to date, as drained rows
                             // are counted there.
                             setStatus(drainedText(result.value()));
                             load();
                         });
}

QCoro::Task<> SegmentsScreen::openSegment(QString name)
{
    CrmService *crm = m_context.crm.get();
    // A click on another segment while one loads starts a newer load, and only that one opens a
    // panel. On success the status line is cleared only if it still holds this method's last
    // failure: a message written since by an import or a drain stays.
    return m_actions.load(
        m_segmentLoads, [crm, name] { return crm->segmentRows(name); },
        [this, name](const QList<RowMap> &rows) {
            // The segment opened after all: its earlier failure no longer holds.
            if (!m_segmentFailure.isEmpty() && m_status == m_segmentFailure)
                setStatus(QString());
            m_segmentFailure.clear();
            showSegment(name, rows);
        },
        [this, name](const Failure &failure) {
            qCDebug(lcCrm).noquote() << QStringLiteral("[Crm] segment rows: ") + failure.message;
            // No panel opens: without a line the click would seem to do nothing.
            m_segmentFailure = segmentFailureText(name, failure.message);
            setStatus(m_segmentFailure);
        });
}

void SegmentsScreen::showSegment(const QString &name, const QList<RowMap> &rows)
{
    // Opens a new panel in place of any open one. The rows are taken as they are: nothing is read
    // again for filtering or export, so both work on the contacts fetched when the segment was
    // clicked.
    if (m_panel)
        m_panel->dismiss();

    auto *panel = new BottomPanel(this);
    m_panel = panel;
    auto *title = typography::makeMediumTitle(QStringLiteral("%1 (%2)").arg(name).arg(rows.size()));
    title->setObjectName(QStringLiteral("segmentPanelTitle"));
    panel->content()->addWidget(title);
    // Compares the tally's count with the rows fetched: with 1,204 counted and 37 fetched the note
    // is shown, with equal numbers it is not. A segment missing from the tally gets no note.
    const auto counted = std::find_if(m_tally.segments.cbegin(), m_tally.segments.cend(),
                                      [&name](const SegmentCount &segment) { return segment.name == name; });
    if (counted != m_tally.segments.cend() && counted->count > rows.size()) {
        // The rows come from the newest contacts only; the count covers more.
        auto *window = widgets::plainLabel(windowText(rows.size(), counted->count));
        window->setObjectName(QStringLiteral("segmentWindow"));
        window->setWordWrap(true);
        panel->content()->addWidget(window);
    }
    auto *exportCsv = controls::makeButton(QStringLiteral("Export CSV"), controls::ButtonStyle::Filled);
    auto *exportVcard = controls::makeButton(QStringLiteral("Export vCard"), controls::ButtonStyle::Outlined);
    // 3.0 beside 4.0: phones and older desktop address books read 4.0 poorly.
    auto *exportVcard3
        = controls::makeButton(QStringLiteral("Export vCard 3.0"), controls::ButtonStyle::Outlined);
    auto *exportExcel = controls::makeButton(QStringLiteral("Export Excel"), controls::ButtonStyle::Outlined);
    panel->content()->addWidget(exportCsv);
    panel->content()->addWidget(exportVcard);
    panel->content()->addWidget(exportVcard3);
    panel->content()->addWidget(exportExcel);
    // Kept in a member for setBusy(), because the Excel export is the one among the four that goes
    // through run(). The next line sets the state for a panel opened while an action is running.
    m_exportExcel = exportExcel;
    exportExcel->setEnabled(!m_actions.isBusy());
    const QPointer<BottomPanel> guard(panel);
    // The panel is the screen's child: its buttons never outlive the screen.
    const auto connectExport = [&](QPushButton *button, ExportFormat format) {
        // The outer lambda refers to locals and is used only during this call. The inner one is
        // called on later clicks and so captures copies: the guarded panel, the rows and the
        // format.
        connect(button, &QPushButton::clicked, panel,
                [this, guard, rows, format] { exportRows(guard, rows, format); });
    };
    connectExport(exportCsv, ExportFormat::Csv);
    connectExport(exportVcard, ExportFormat::Vcard);
    connectExport(exportVcard3, ExportFormat::Vcard3);
    connectExport(exportExcel, ExportFormat::Excel);

    auto *filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("segmentFilter"));
    filter->setAccessibleName(QStringLiteral("Filter contacts"));
    filter->setPlaceholderText(QStringLiteral("Filter by name, e-mail or phone"));
    filter->setClearButtonEnabled(true);
    panel->content()->addWidget(filter);
    auto *list = new TileList(QStringLiteral("Segment contacts"));
    list->setObjectName(QStringLiteral("segmentRows"));
    list->setMaximumVisibleRows(6);
    panel->content()->addWidget(list);
    // Shared by the model's fetcher and the filter's handler, so that scrolling continues from the
    // place where the last filter or page left off.
    auto listing = std::make_shared<SegmentListing>();
    listing->rows = rows;
    TileListModel *tiles = list->tiles();
    tiles->setFetcher([listing, tiles] {
        // The page is taken in a statement of its own: nextPage() moves the position that
        // hasMore() looks at, and within one call the order in which arguments are evaluated is
        // not fixed.
        QList<TileRow> page = listing->nextPage();
        tiles->appendRows(std::move(page), listing->hasMore());
    });
    const auto showMatching = [listing, tiles, list](const QString &text) {
        listing->filter(text);
        list->setPlaceholderText(text.trimmed().isEmpty() ? QStringLiteral("No contacts")
                                                          : QStringLiteral("No contact matches"));
        QList<TileRow> page = listing->nextPage();
        // Replaces the rows, where the fetcher appends: after filter() the listing starts again at
        // its first match.
        tiles->setRows(std::move(page), listing->hasMore());
    };
    // Fills the list for the first time; the listing has no matches until filter() has run once.
    // The connection follows it and takes care of later changes.
    showMatching(QString());
    connect(filter, &QLineEdit::textChanged, list, showMatching);
    panel->open();
}

void SegmentsScreen::exportRows(QPointer<BottomPanel> panel, QList<RowMap> rows, ExportFormat format)
{
    CrmService *crm = m_context.crm.get();
    // The rows come as the whole window, whatever the filter shows. Excel goes through run() and
    // is refused while an action is under way; the other three only await their task and may
    // overlap an import. All four end in exportFinished().
    if (!panel || panel->isClosing())
        return;
    if (format == ExportFormat::Excel) {
        // The workbook is built on a worker thread while the window goes on: it counts as the
        // screen's long work, so nothing else starts meanwhile.
        if (m_actions.isBusy())
            return;
        // One export at a time from a panel.
        panel->setEnabled(false);
        // The busy test above has to come before the panel is disabled: run() returns without
        // calling its finish callback when it refuses, and the panel would then stay disabled with
        // nobody to dismiss it.
        m_actions.run([crm, rows] { return crm->exportExcel(rows); },
                      [this, panel](const Result<QString> &result) { exportFinished(panel, result); });
        return;
    }
    panel->setEnabled(false);
    switch (format) {
    case ExportFormat::Csv:
        awaitExport(panel, crm->exportCsv(rows));
        break;
    case ExportFormat::Vcard:
        awaitExport(panel, crm->exportVcard(rows));
        break;
    case ExportFormat::Vcard3:
        awaitExport(panel, crm->exportVcard3(rows));
        break;
    case ExportFormat::Excel:
        break; // above
    }
}

QCoro::Task<> SegmentsScreen::awaitExport(QPointer<BottomPanel> panel, QCoro::Task<Result<QString>> exporting)
{
    // Needed because these exports do not use run(), which tests the screen itself. An empty value
    // means the screen has gone, and exportFinished() must not be called on it.
    const std::optional<Result<QString>> result = co_await m_actions.whileAlive(std::move(exporting));
    if (result)
        exportFinished(panel, *result);
}

void SegmentsScreen::exportFinished(const QPointer<BottomPanel> &panel, const Result<QString> &result)
{
    // The panel closes after a failure as well as after a success. It may already be gone, closed
    // by the user or replaced by another segment's, in which case only the message is left to
    // show.
    if (panel)
        panel->dismiss();
    // An export shows no message; only a file that could not be written is worth one.
    if (result.isFailed())
        setStatus(result.message());
}
