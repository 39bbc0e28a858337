/*
 * Shows ranked rows in a table page that alternates with a spinner page, and reads the rows again
 * on opening, on the refresh button and through reload(). load() switches to the spinner and
 * starts the read; its answer or failure clears m_loading and sets the error text, and redraw()
 * derives the visible page, the table's height and both notes from those two and the model. State
 * is therefore changed first and redraw() called after it.
 */
#include "gui/screens/ScoreboardScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuditRemoteService.h"
#include "core/services/OrgService.h"
#include "core/services/RosterNames.h"
#include "core/support/Logging.h"
#include "gui/models/ScoreboardModel.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

ScoreboardScreen::ScoreboardScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, {})
{
    setObjectName(QStringLiteral("scoreboardScreen"));
    m_pages = new QStackedLayout(this);

    m_loadingPage = new QWidget;
    auto *centre = new QGridLayout(m_loadingPage);
    centre->addWidget(new BusyIndicator, 0, 0, Qt::AlignCenter);
    m_pages->addWidget(m_loadingPage);

    auto *page = new ScrollPage;
    m_tablePage = page;
    QVBoxLayout *column = page->column();
    auto *header = new QHBoxLayout;
    header->addWidget(typography::makeTitle(QStringLiteral("Rep scoreboard")));
    header->addStretch(1);
    auto *refresh = controls::makeIconButton(icons::refresh, QStringLiteral("Refresh"));
    header->addWidget(refresh);
    column->addLayout(header);

    m_model = new ScoreboardModel(this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("scoreboardTable"));
    m_table->setAccessibleName(QStringLiteral("Rep scoreboard"));
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    // The page scrolls, not the table: it is as tall as its rows.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_table);

    m_emptyNote = new QLabel(QStringLiteral("No share audit rows yet."));
    m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
    column->addWidget(m_emptyNote);
    m_loadError = widgets::plainLabel(QString());
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setWordWrap(true);
    m_loadError->hide();
    column->addWidget(m_loadError);
    m_pages->addWidget(m_tablePage);

    connect(refresh, &QToolButton::clicked, this, [this] { load(); });
    // Comes last because load() calls redraw() at once, which needs m_pages, and its callbacks use
    // the model, the table and both labels.
    load();
}

QCoro::Task<> ScoreboardScreen::load()
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    m_loading = true;
    redraw();
    // Overlapping loads are sorted out by m_loads: if a refresh starts load 2 while load 1 is
    // still out, load 1's answer is dropped and the spinner stays until load 2 has ended, since
    // only the newest load reaches a callback that clears m_loading.
    return m_actions.load(
        m_loads, [remote] { return remote->scoreboard(); },
        [this](const QList<ScoreboardRow> &ranked) {
            // The keys are the rep values of the ranked rows, copied in the same order before the
            // names are looked up, so the model gets them apart from what the rows show.
            QStringList memberKeys;
            memberKeys.reserve(ranked.size());
            for (const ScoreboardRow &row : ranked)
                memberKeys.append(row.rep);
            m_model->setRows(scoreboard::withNames(ranked, rosterNames(m_context.org->roster())),
                             std::move(memberKeys));
            m_loading = false;
            m_loadError->clear();
            redraw();
        },
        [this](const Failure &failure) {
            // The share audit could not be read: the numbers shown before stay, marked as not
            // fresh; without any, no "no rows yet" stands in for the answer that did not come.
            qCDebug(lcScoreboard).noquote() << QStringLiteral("[Scoreboard] load: ") + failure.message;
            m_loading = false;
            m_loadError->setText(QStringLiteral("Could not load the scoreboard: ") + failure.message);
            redraw();
        });
}
void ScoreboardScreen::redraw()
{
    m_pages->setCurrentWidget(m_loading ? m_loadingPage : m_tablePage);
    if (m_loading)
        return;
    const int rows = m_model->rowCount();
    // With a header of 30 pixels, a frame of 1 and 5 rows of 24, the height is 30 + 2 + 120 = 152.
    // Without rows rowHeight(0) is not asked, and header and frame remain.
    int height = m_table->horizontalHeader()->sizeHint().height() + 2 * m_table->frameWidth();
    // Rows of one height: no per-row measuring, however many reps there are.
    if (rows > 0)
        height += rows * m_table->rowHeight(0);
    m_table->setFixedHeight(height);
    m_loadError->setVisible(!m_loadError->text().isEmpty());
    // isHidden() tells whether the label itself was hidden, even while the screen is not on show;
    // isVisible() would be false then and let the empty note appear beside an error. The line
    // above must have run first.
    m_emptyNote->setVisible(rows == 0 && m_loadError->isHidden());
}

QList<ScoreboardRow> ScoreboardScreen::rows() const
{
    return m_model->rows();
}
