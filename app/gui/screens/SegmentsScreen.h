#pragma once

#include "core/formats/CsvFileReading.h"
#include "core/formats/JsonText.h"
#include "core/platform/FileDialogs.h"
#include "core/rules/CrmSegments.h"
#include "core/services/CrmService.h"
#include "core/support/CancelFlag.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"
#include "gui/widgets/ScrollPage.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

#include <memory>

#include <optional>

class BottomPanel;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
struct AppContext;

// The "Segments" tab: the five CRM segments with their counts and the pending outbox rows;
// opening a segment offers its contacts as CSV, vCard or an Excel workbook; ingest of kiosk bin
// files, CSV import and draining the outbox. Long work shows how far it has got and can be
// cancelled.
class SegmentsScreen
    : public ScrollPage
    , public Reloadable
{
    Q_OBJECT
public:
    explicit SegmentsScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the counts and the pending outbox again.
    void reload() override { load(); }

    bool isBusy() const { return m_actions.isBusy(); }
    QString statusText() const { return m_status; }

private:
    QCoro::Task<> load();
    QCoro::Task<> ingest();
    QCoro::Task<> importCsv();
    // What the open check panel reads: the file's bytes, the reading the user adjusts, and the
    // check of that reading once the backend has answered.
    struct ImportPanel
    {
        QString fileName;
        QByteArray bytes;
        CsvFileReading reading;
        QList<ContactField> fields; // as the drop-downs say now
        std::optional<ImportCheck> check; // of `reading` and `fields`; reset at every change
        int generation = 0; // of checks: an answer to an older one is dropped
    };
    // A picked CSV file that needs a decision (another encoding or delimiter, columns the import
    // does not know by name, or rows that repeat a contact): the check panel shows how it will
    // be read, lets the user change the encoding, the delimiter, each column's field and what
    // becomes of duplicates, and sums up what "Import" would write; nothing is written before.
    void showImportCheck(std::shared_ptr<ImportPanel> state);
    // Checks the panel's reading against the backend and shows the dry-run line.
    QCoro::Task<> checkPanel(std::shared_ptr<ImportPanel> state, QPointer<BottomPanel> panel,
                             QPointer<QLabel> dryRun, QPointer<QComboBox> choice);
    QCoro::Task<> importChecked(std::shared_ptr<ImportPanel> state, DuplicateChoice choice);
    // The organisation's recent imports and ingests, each checked import with "Undo import".
    QCoro::Task<> loadJobs();
    void showJobs(const QList<CrmJob> &jobs);
    QCoro::Task<> undoImport(QString jobId);
    QCoro::Task<> saveErrorRows();
    QCoro::Task<> drain();
    // What an ingest or import leaves: the status line to show (none after a cancelled dialog)
    // and whether the counts may have changed; for a CSV file that needs a decision, how it
    // was read, to be checked before anything is written.
    struct RunOutcome
    {
        std::optional<QString> status;
        bool reload = false;
        std::optional<CsvFileReading> check;
        QString fileName;
        QByteArray bytes;
        std::optional<ImportCheck> checked; // when the check found duplicates in a plain file
        std::optional<CheckedImportResult> imported; // a checked import's outcome
    };
    // The files an ingest or import reads: nothing after a cancelled dialog or once the screen
    // is gone.
    QCoro::Task<std::optional<QList<PickedFile>>> pickFiles(QStringList extensions, bool several);
    // Shows an ingest or import starting: `readingLine`, Cancel, and progress as lines or rows.
    struct RunStart
    {
        CancelFlag cancel;
        ProgressCallback progress;
    };
    RunStart beginRun(const QString &readingLine, bool csvRows);
    // Ends an ingest or import: the progress goes, the status says what happened.
    void finishRun(const Result<RunOutcome> &result);
    QCoro::Task<> openSegment(QString name);
    void showSegment(const QString &name, const QList<RowMap> &rows);
    enum class ExportFormat { Csv, Vcard, Vcard3, Excel };
    void exportRows(QPointer<BottomPanel> panel, QList<RowMap> rows, ExportFormat format);
    QCoro::Task<> awaitExport(QPointer<BottomPanel> panel, QCoro::Task<Result<QString>> exporting);
    void exportFinished(const QPointer<BottomPanel> &panel, const Result<QString> &result);

    void setBusy(bool busy);
    void setStatus(const QString &text);
    void showCounts();
    // The running ingest or import: what it does and how far it has got (total 0: not known).
    void showProgress(const QString &text, qint64 done, qint64 total);
    void endProgress();
    // Cancel beside the progress bar stops the ingest or import that `cancel` belongs to.
    void offerCancel(CancelFlag cancel);
    void cancelRunning();

    AppContext &m_context;
    // One long action at a time: ingest, import, drain or the Excel export.
    ScreenActions m_actions;
    LoadGeneration m_countLoads;
    LoadGeneration m_segmentLoads;
    LoadGeneration m_jobLoads;
    // The rows the last checked import refused, for "Save error rows".
    std::optional<ImportCheck> m_lastCheck;
    QList<RefusedRow> m_lastRefused;
    QString m_lastFileName;
    SegmentTally m_tally;
    int m_pending = 0;
    QString m_status;
    QString m_segmentFailure; // the status a segment that could not be opened left
    std::optional<CancelFlag> m_cancel; // of the running ingest or import

    QPointer<BottomPanel> m_panel;
    // The open panel's Excel button: it writes for a while on a worker thread, under the busy flag.
    QPointer<QPushButton> m_exportExcel;

    QLabel *m_basisLabel;
    QVBoxLayout *m_segmentLines;
    QPushButton *m_ingest;
    QPushButton *m_import;
    QPushButton *m_drain;
    QLabel *m_pendingLabel;
    QLabel *m_progressLabel;
    QProgressBar *m_progressBar;
    QPushButton *m_cancelButton;
    QLabel *m_statusLabel;
    QPushButton *m_saveErrors;
    QVBoxLayout *m_jobLines;
};
