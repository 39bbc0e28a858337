#pragma once

#include "core/rules/Scoreboard.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QLabel;
class QStackedLayout;
class QTableView;
class ScoreboardModel;
struct AppContext;

// The "Scoreboard" tab: members ranked by their shares, with their follow-ups, shown by
// e-mail (a member who left as "former member" and the start of the id; the id in the
// tooltip). Counted afresh on opening and on refresh.
class ScoreboardScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit ScoreboardScreen(AppContext &context, QWidget *parent = nullptr);

    // Counts again, as the refresh button does.
    void reload() override { load(); }

    bool isLoading() const { return m_loading; }
    QList<ScoreboardRow> rows() const;

private:
    QCoro::Task<> load();
    void redraw();

    AppContext &m_context;
    bool m_loading = true;
    ScreenActions m_actions;
    // A refresh while one runs: only the newest count is shown.
    LoadGeneration m_loads;

    QStackedLayout *m_pages;
    QWidget *m_loadingPage;
    QWidget *m_tablePage;
    ScoreboardModel *m_model;
    QTableView *m_table;
    QLabel *m_emptyNote;
    // Why the last count failed; its rows, if any, are those of an earlier count.
    QLabel *m_loadError;
};
