#pragma once

#include "core/formats/JsonText.h"
#include "core/rules/MemberNames.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TransientMessageBar;
struct AppContext;

// The "Audit" tab: the server's share audit (newest first) above this computer's own action
// log, which it follows as new lines arrive; the share audit can be exported as CSV or as an
// Excel workbook.
class AuditScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit AuditScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the server rows again (the local section is always current).
    void reload() override { load(); }

    // Of the rows loaded, this many are listed.
    static constexpr int listedServerRows = 100;

    // "<created_at> · <share_mode> · actor <member> · <direction>", the member named by
    // `names`; a missing direction is left empty, the other missing values read null.
    static QString serverLine(const RowMap &row, const MemberNames &names);

    QList<RowMap> serverRows() const { return m_serverRows; }
    bool isExporting() const { return m_actions.isBusy(); }
    TransientMessageBar *messageBar() const { return m_messageBar; }

private:
    QCoro::Task<> load();
    // One export at a time: both buttons are disabled while one runs.
    void exportShareAudit(bool excel);
    void showServerRows();
    void showLocalLines();

    AppContext &m_context;
    QList<RowMap> m_serverRows;
    ScreenActions m_actions;
    LoadGeneration m_serverLoads;

    QPushButton *m_exportButton;
    QPushButton *m_exportExcelButton;
    QVBoxLayout *m_serverLines;
    QVBoxLayout *m_localLines;
    TransientMessageBar *m_messageBar;
};
