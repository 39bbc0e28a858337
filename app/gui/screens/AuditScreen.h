#pragma once

#include "core/formats/JsonText.h"
#include "core/rules/MemberNames.h"
#include "core/services/AuditRemoteService.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStringListModel;
class TileList;
class TransientMessageBar;
struct AppContext;

// The "Audit" tab: the server's share audit (newest first, older pages as the list scrolls,
// filtered by member and direction) above this computer's own action log, which it follows as
// new lines arrive; the share audit can be exported as CSV or as an Excel workbook. Members are
// named by e-mail, their ids in the tooltips.
class AuditScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit AuditScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the server rows again from the newest (the local section is always current).
    void reload() override { refresh(); }

    // "<created_at> · <share_mode> · actor <member> · <direction>", the member named by
    // `names`; a missing direction is left empty, the other missing values read null.
    static QString serverLine(const RowMap &row, const MemberNames &names);

    // The server rows loaded so far, newest first.
    QList<RowMap> serverRows() const { return m_serverRows; }
    ShareAuditFilter filter() const { return m_filter; }
    TileList *serverList() const { return m_serverList; }
    TileList *localList() const { return m_localList; }
    bool isExporting() const { return m_actions.isBusy(); }
    TransientMessageBar *messageBar() const { return m_messageBar; }

private:
    // Loads the first page again unless the member filter names nobody.
    void refresh();
    QCoro::Task<> load();
    QCoro::Task<> loadOlder();
    // One export at a time: both buttons are disabled while one runs.
    void exportShareAudit(bool excel);
    void applyFilter();
    void showServerRows();
    void showLocalLines();
    void updateMemberChoices();

    AppContext &m_context;
    QList<RowMap> m_serverRows;
    ShareAuditFilter m_filter;
    // The member typed is nobody on the roster: the list stays empty until the filter changes.
    bool m_matchesNobody = false;
    ScreenActions m_actions;
    LoadGeneration m_serverLoads;
    // Older pages; a new first page forgets those in flight.
    LoadGeneration m_pageLoads;

    QPushButton *m_exportButton;
    QPushButton *m_exportExcelButton;
    QLineEdit *m_memberFilter;
    QStringListModel *m_memberChoices;
    QComboBox *m_directionFilter;
    TileList *m_serverList;
    TileList *m_localList;
    TransientMessageBar *m_messageBar;
};
