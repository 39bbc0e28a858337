#include "gui/screens/SegmentsScreen.h"

#include "core/formats/TextDecoding.h"
#include "core/services/AppContext.h"
#include "core/services/CrmService.h"
#include "core/support/StateError.h"
#include "gui/widgets/BottomPanel.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Typography.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A clickable line: the segment's name at the left, its count at the right.
QPushButton *makeSegmentLine(const QString &name, int count)
{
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
    for (QLabel *label : {nameLabel, countLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(nameLabel);
    row->addStretch();
    row->addWidget(countLabel);
    return line;
}

// Texts are built outside the coroutines: GCC 12 fails on some string literals in them.
QStringList binExtensions()
{
    return {QStringLiteral("jsonl"), QStringLiteral("json"), QStringLiteral("txt")};
}

QStringList csvExtension()
{
    return {QStringLiteral("csv")};
}

QString readingText(const QString &fileName)
{
    return fileName.isEmpty() ? QStringLiteral("Reading bin files…")
                              : QStringLiteral("Reading %1…").arg(fileName);
}

QString notUtf8Text(const QString &fileName)
{
    return QStringLiteral("Import stopped: “%1” is not UTF-8 text. Nothing was written.").arg(fileName);
}

QString progressText(bool csvRows, qint64 done, qint64 total)
{
    return csvRows ? QStringLiteral("Importing… %1 of %2 rows").arg(done).arg(total)
                   : QStringLiteral("Ingesting… %1 of %2 lines").arg(done).arg(total);
}

} // namespace

SegmentsScreen::SegmentsScreen(AppContext &context, QWidget *parent)
    : ScrollPage(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("segmentsScreen"));
    QVBoxLayout *column = this->column();
    column->addWidget(typography::makeTitle(QStringLiteral("CRM segments")));
    auto *about = new QLabel(QStringLiteral("Computed from biz_contacts / inbox. Export CSV or vCard."));
    about->setWordWrap(true);
    column->addWidget(about);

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
    m_progressLabel = new QLabel;
    m_progressLabel->setObjectName(QStringLiteral("progressText"));
    m_progressBar = new QProgressBar;
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumHeight(6);
    // Stops after the batch in flight; what was written stays, and the status line says how much.
    m_cancelButton = controls::makeButton(QStringLiteral("Cancel"), controls::ButtonStyle::Text);
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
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

    connect(m_ingest, &QPushButton::clicked, this, &SegmentsScreen::ingest);
    connect(m_import, &QPushButton::clicked, this, &SegmentsScreen::importCsv);
    connect(m_drain, &QPushButton::clicked, this, &SegmentsScreen::drain);
    connect(m_cancelButton, &QPushButton::clicked, this, &SegmentsScreen::cancelRunning);

    m_pendingLabel->setText(QStringLiteral("CRM outbox pending: 0"));
    setStatus(QString());
    endProgress();
    load();
}

QCoro::Task<> SegmentsScreen::load()
{
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    try {
        const QList<SegmentCount> counts = co_await crm->segmentCounts();
        if (!self)
            co_return;
        const QList<RowMap> pending = co_await crm->pendingOutbox();
        if (!self)
            co_return;
        m_counts = counts;
        m_pending = static_cast<int>(pending.size());
        showCounts();
    } catch (const std::exception &error) {
        // The numbers shown before stay.
        qDebug().noquote() << QStringLiteral("[Crm] load: ") + errorText(error);
    }
}

void SegmentsScreen::showCounts()
{
    while (QLayoutItem *item = m_segmentLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *previous = nullptr;
    for (const SegmentCount &segment : std::as_const(m_counts)) {
        QPushButton *line = makeSegmentLine(segment.name, segment.count);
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
    m_busy = busy;
    m_ingest->setEnabled(!busy);
    m_import->setEnabled(!busy);
    m_drain->setEnabled(!busy);
    if (m_exportExcel)
        m_exportExcel->setEnabled(!busy);
}

void SegmentsScreen::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->setVisible(!text.isEmpty());
}

void SegmentsScreen::showProgress(const QString &text, qint64 done, qint64 total)
{
    m_progressLabel->setText(text);
    m_progressLabel->setVisible(!text.isEmpty());
    m_progressBar->setVisible(!text.isEmpty());
    if (total > 0) {
        // Counts beyond int range still show as a fraction.
        m_progressBar->setRange(0, 1000);
        m_progressBar->setValue(static_cast<int>(done * 1000 / total));
    } else {
        m_progressBar->setRange(0, 0); // not known yet: a moving bar
    }
}

void SegmentsScreen::endProgress()
{
    showProgress(QString(), 0, 0);
    m_cancel.reset();
    m_cancelButton->setVisible(false);
}

void SegmentsScreen::offerCancel(CancelFlag cancel)
{
    m_cancel = std::move(cancel);
    m_cancelButton->setEnabled(true);
    m_cancelButton->setVisible(true);
}

void SegmentsScreen::cancelRunning()
{
    if (!m_cancel)
        return;
    m_cancel->cancel();
    // The batch in flight still completes; one click is enough.
    m_cancelButton->setEnabled(false);
}

QCoro::Task<> SegmentsScreen::ingest()
{
    if (m_busy)
        co_return;
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    FileDialogs *dialogs = m_context.platform.fileDialogs.get();
    setBusy(true);
    std::optional<QList<PickedFile>> files;
    try {
        if (dialogs)
            files = co_await dialogs->openFiles(binExtensions(), true);
    } catch (const std::exception &error) {
        // A picked file that cannot be read: said as it is, and the buttons are free again.
        if (self) {
            setBusy(false);
            setStatus(errorText(error));
        }
        co_return;
    }
    if (!self)
        co_return;
    if (!files) {
        setBusy(false);
        co_return;
    }

    showProgress(readingText(QString()), 0, 0);
    const CancelFlag cancel;
    offerCancel(cancel);
    const ProgressCallback progress = [self](qint64 done, qint64 total) {
        if (self)
            self->showProgress(progressText(false, done, total), done, total);
    };
    std::optional<QString> outcome;
    try {
        const IngestResult result = co_await crm->ingestJsonlFiles(*files, progress, cancel);
        outcome = result.message;
    } catch (const std::exception &error) {
        // The run as a whole failed (a file that is not text): say so and free the buttons.
        outcome = errorText(error);
    }
    if (!self)
        co_return;
    endProgress();
    setBusy(false);
    setStatus(*outcome);
    load();
}

QCoro::Task<> SegmentsScreen::importCsv()
{
    if (m_busy)
        co_return;
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    FileDialogs *dialogs = m_context.platform.fileDialogs.get();
    setBusy(true);
    std::optional<QList<PickedFile>> files;
    try {
        if (dialogs)
            files = co_await dialogs->openFiles(csvExtension(), false);
    } catch (const std::exception &error) {
        if (self) {
            setBusy(false);
            setStatus(errorText(error));
        }
        co_return;
    }
    if (!self)
        co_return;
    if (!files || files->isEmpty()) {
        setBusy(false);
        co_return;
    }

    const QString fileName = files->first().baseName;
    showProgress(readingText(fileName), 0, 0);
    const CancelFlag cancel;
    offerCancel(cancel);
    const std::optional<QString> text = co_await decodeUtf8(files->first().bytes);
    if (!self)
        co_return;
    if (!text) {
        // A spreadsheet's "CSV" in a Windows code page, for example: nothing was imported.
        endProgress();
        setBusy(false);
        setStatus(notUtf8Text(fileName));
        co_return;
    }
    const ProgressCallback progress = [self](qint64 done, qint64 total) {
        if (self)
            self->showProgress(progressText(true, done, total), done, total);
    };
    std::optional<QString> status;
    bool wroteRows = true;
    try {
        const ActionResult result = co_await crm->importCsvText(*text, progress, cancel);
        status = result.isDone() ? QStringLiteral("CSV imported") : result.message();
    } catch (const CsvImportError &error) {
        // The rows before the failing insert stay written: say how many.
        status = errorText(error);
        wroteRows = error.written() > 0;
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[Crm] import: ") + errorText(error);
        wroteRows = false;
    }
    if (!self)
        co_return;
    endProgress();
    setBusy(false);
    if (status)
        setStatus(*status);
    if (wroteRows)
        load();
}

QCoro::Task<> SegmentsScreen::drain()
{
    if (m_busy)
        co_return;
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    // A second drain while one runs would read the same pending rows and mark them twice.
    setBusy(true);
    int drained = 0;
    try {
        drained = co_await crm->drainOutbox();
    } catch (const std::exception &error) {
        // The pending rows could not be read: nothing changed.
        qDebug().noquote() << QStringLiteral("[Crm] drain: ") + errorText(error);
        if (self)
            setBusy(false);
        co_return;
    }
    if (!self)
        co_return;
    setBusy(false);
    setStatus(QStringLiteral("Drained %1").arg(drained));
    load();
}

QCoro::Task<> SegmentsScreen::openSegment(QString name)
{
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    QList<RowMap> rows;
    try {
        rows = co_await crm->segmentRows(name);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[Crm] segment rows: ") + errorText(error);
        co_return;
    }
    if (!self)
        co_return;
    if (m_panel)
        m_panel->dismiss();

    auto *panel = new BottomPanel(this);
    m_panel = panel;
    auto *title = typography::makeMediumTitle(QStringLiteral("%1 (%2)").arg(name).arg(rows.size()));
    title->setObjectName(QStringLiteral("segmentPanelTitle"));
    panel->content()->addWidget(title);
    auto *exportCsv = controls::makeButton(QStringLiteral("Export CSV"), controls::ButtonStyle::Filled);
    auto *exportVcard = controls::makeButton(QStringLiteral("Export vCard"), controls::ButtonStyle::Outlined);
    auto *exportExcel = controls::makeButton(QStringLiteral("Export Excel"), controls::ButtonStyle::Outlined);
    panel->content()->addWidget(exportCsv);
    panel->content()->addWidget(exportVcard);
    panel->content()->addWidget(exportExcel);
    m_exportExcel = exportExcel;
    exportExcel->setEnabled(!m_busy);
    const QPointer<BottomPanel> guard(panel);
    const auto connectExport = [&](QPushButton *button, ExportFormat format) {
        connect(button, &QPushButton::clicked, panel, [self, guard, rows, format] {
            if (self)
                self->exportRows(guard, rows, format);
        });
    };
    connectExport(exportCsv, ExportFormat::Csv);
    connectExport(exportVcard, ExportFormat::Vcard);
    connectExport(exportExcel, ExportFormat::Excel);
    panel->open();
}

QCoro::Task<> SegmentsScreen::exportRows(QPointer<BottomPanel> panel, QList<RowMap> rows, ExportFormat format)
{
    QPointer<SegmentsScreen> self(this);
    CrmService *crm = m_context.crm.get();
    if (!panel || panel->isClosing())
        co_return;
    // The workbook is built on a worker thread while the window goes on: it counts as the
    // screen's long work, so nothing else starts meanwhile.
    const bool holdsBusy = format == ExportFormat::Excel;
    if (holdsBusy) {
        if (m_busy)
            co_return;
        setBusy(true);
    }
    // One export at a time from a panel.
    panel->setEnabled(false);
    std::optional<QString> failure;
    try {
        switch (format) {
        case ExportFormat::Csv:
            co_await crm->exportCsv(rows);
            break;
        case ExportFormat::Vcard:
            co_await crm->exportVcard(rows);
            break;
        case ExportFormat::Excel:
            co_await crm->exportExcel(rows);
            break;
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (panel)
        panel->dismiss();
    if (!self)
        co_return;
    if (holdsBusy)
        setBusy(false);
    // An export shows no message; only a file that could not be written is worth one.
    if (failure)
        setStatus(*failure);
}
