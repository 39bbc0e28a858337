#include "gui/screens/AuditScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuditRemoteService.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "core/services/RosterNames.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One line of either section. Values come from other members' devices: shown as plain text.
QLabel *makeLine(const QString &text, const QString &objectName)
{
    QLabel *label = widgets::plainLabel(text);
    label->setObjectName(objectName);
    label->setFont(typography::monospaceFont(12));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(0, 2, 0, 2);
    return label;
}

QVBoxLayout *addSection(QVBoxLayout *column)
{
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    column->addLayout(lines);
    return lines;
}

// The export as the screen runs it. Rows that cannot be read end it before the dialog: nothing
// was offered or written, and the screen shows nothing for it (it is only logged), so it ends
// as done without a file name. A file that could not be made is the one failure shown.
QCoro::Task<Result<QString>> exportRows(AuditRemoteService *remote, bool excel, MemberNames names)
{
    try {
        if (excel)
            co_return co_await remote->exportShareAuditExcel(std::move(names));
        co_return co_await remote->exportShareAuditCsv(std::move(names));
    } catch (const std::exception &error) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] export: ") + errorText(error);
    }
    co_return Result<QString>::done(QString());
}

} // namespace

AuditScreen::AuditScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool busy) {
        m_exportButton->setEnabled(!busy);
        m_exportExcelButton->setEnabled(!busy);
    })
{
    setObjectName(QStringLiteral("auditScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    auto *header = new QHBoxLayout;
    header->addWidget(typography::makeTitle(QStringLiteral("Audit log")));
    header->addStretch(1);
    m_exportButton
        = controls::makeButton(QStringLiteral("Export share audit CSV"), controls::ButtonStyle::Outlined);
    m_exportExcelButton
        = controls::makeButton(QStringLiteral("Export share audit Excel"), controls::ButtonStyle::Outlined);
    auto *refresh = controls::makeIconButton(icons::refresh, QStringLiteral("Refresh"));
    header->addWidget(m_exportButton);
    header->addWidget(m_exportExcelButton);
    header->addWidget(refresh);
    column->addLayout(header);

    column->addWidget(typography::makeMediumTitle(QStringLiteral("Server (biz_share_audit)")));
    m_serverLines = addSection(column);
    column->addWidget(controls::makeDivider());
    column->addWidget(typography::makeMediumTitle(QStringLiteral("Local Kestrin actions")));
    m_localLines = addSection(column);

    m_messageBar = new TransientMessageBar(this);

    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportShareAudit(false); });
    connect(m_exportExcelButton, &QPushButton::clicked, this, [this] { exportShareAudit(true); });
    connect(refresh, &QToolButton::clicked, this, [this] { load(); });
    connect(m_context.audit.get(), &AuditService::changed, this, &AuditScreen::showLocalLines);
    // Members are named from the roster, which may arrive after the rows.
    connect(m_context.org.get(), &OrgService::changed, this, [this] {
        showServerRows();
        showLocalLines();
    });

    showServerRows();
    showLocalLines();
    load();
}

QString AuditScreen::serverLine(const RowMap &row, const MemberNames &names)
{
    const QString null = QStringLiteral("null");
    const QString actor = memberText(row, "actor_user_id");
    return memberText(row, "created_at", null) + QStringLiteral(" · ") + memberText(row, "share_mode", null)
        + QStringLiteral(" · actor ") + (actor.isEmpty() ? null : names.nameOf(actor)) + QStringLiteral(" · ")
        + memberText(row, "direction");
}

QCoro::Task<> AuditScreen::load()
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    return m_actions.load(
        m_serverLoads, [remote] { return remote->loadShareAudit(); },
        [this](QList<RowMap> rows) {
            m_serverRows = std::move(rows);
            showServerRows();
        },
        // The list shown before stays.
        [](const Failure &failure) {
            qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] share audit: ") + failure.message;
        });
}

void AuditScreen::showServerRows()
{
    widgets::clearLayout(m_serverLines);
    if (m_serverRows.isEmpty()) {
        m_serverLines->addWidget(
            makeLine(QStringLiteral("No server events."), QStringLiteral("serverEmpty")));
        return;
    }
    const MemberNames names = rosterNames(m_context.org->roster());
    const qsizetype shown = std::min<qsizetype>(m_serverRows.size(), listedServerRows);
    for (qsizetype i = 0; i < shown; ++i) {
        QLabel *line = makeLine(serverLine(m_serverRows[i], names), QStringLiteral("serverLine"));
        line->setToolTip(memberText(m_serverRows[i], "actor_user_id"));
        m_serverLines->addWidget(line);
    }
}

void AuditScreen::showLocalLines()
{
    widgets::clearLayout(m_localLines);
    const QStringList lines = m_context.audit->lines();
    if (lines.isEmpty()) {
        m_localLines->addWidget(
            makeLine(QStringLiteral("No local events yet."), QStringLiteral("localEmpty")));
        return;
    }
    const MemberNames names = rosterNames(m_context.org->roster());
    for (const QString &line : lines) {
        const QString named = names.withEmails(line);
        QLabel *label = makeLine(named, QStringLiteral("localLine"));
        // The line as it was logged, with the ids.
        if (named != line)
            label->setToolTip(line);
        m_localLines->addWidget(label);
    }
}

void AuditScreen::exportShareAudit(bool excel)
{
    AuditRemoteService *remote = m_context.auditRemote.get();
    m_actions.run([remote, excel,
                   names = rosterNames(m_context.org->roster())] { return exportRows(remote, excel, names); },
                  [this](const Result<QString> &result) {
                      if (result.isFailed())
                          m_messageBar->showMessage(result.message());
                  });
}
