#include "gui/screens/ScoreboardScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuditRemoteService.h"
#include "core/services/OrgService.h"
#include "core/services/RosterNames.h"
#include "core/support/Logging.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    return item;
}

} // namespace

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

    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("scoreboardTable"));
    m_table->setAccessibleName(QStringLiteral("Rep scoreboard"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Rep"), QStringLiteral("WYLs"), QStringLiteral("Follow-ups")});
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
    m_pages->addWidget(m_tablePage);

    connect(refresh, &QToolButton::clicked, this, [this] { load(); });
    load();
}

QCoro::Task<> ScoreboardScreen::load()
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    m_loading = true;
    redraw();
    return m_actions.load(
        m_loads, [remote] { return remote->scoreboard(); },
        [this](const QList<ScoreboardRow> &ranked) {
            m_memberKeys.clear();
            for (const ScoreboardRow &row : ranked)
                m_memberKeys.append(row.rep);
            m_rows = scoreboard::withNames(ranked, rosterNames(m_context.org->roster()));
            m_loading = false;
            redraw();
        },
        [this](const Failure &failure) {
            // The share audit could not be read: the numbers shown before stay.
            qCDebug(lcScoreboard).noquote() << QStringLiteral("[Scoreboard] load: ") + failure.message;
            m_loading = false;
            redraw();
        });
}
void ScoreboardScreen::redraw()
{
    m_pages->setCurrentWidget(m_loading ? m_loadingPage : m_tablePage);
    if (m_loading)
        return;
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    for (int row = 0; row < m_rows.size(); ++row) {
        const ScoreboardRow &line = m_rows[row];
        QTableWidgetItem *rep = cell(line.rep, Qt::AlignLeft);
        rep->setToolTip(m_memberKeys.value(row));
        m_table->setItem(row, 0, rep);
        m_table->setItem(row, 1, cell(QString::number(line.shareCount), Qt::AlignRight));
        m_table->setItem(row, 2, cell(QString::number(line.followUpCount), Qt::AlignRight));
    }
    int height = m_table->horizontalHeader()->sizeHint().height() + 2 * m_table->frameWidth();
    for (int row = 0; row < m_table->rowCount(); ++row)
        height += m_table->rowHeight(row);
    m_table->setFixedHeight(height);
    m_emptyNote->setVisible(m_rows.isEmpty());
}
