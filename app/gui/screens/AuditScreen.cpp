#include "gui/screens/AuditScreen.h"

#include "core/formats/XlsxTable.h"
#include "core/platform/ExportFile.h"
#include "core/services/AppContext.h"
#include "core/services/AuditRemoteService.h"
#include "core/services/AuditService.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/TransientMessageBar.h"
#include "gui/widgets/Typography.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One line of either section. Values come from other members' devices: shown as plain text.
QLabel *makeLine(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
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

void clear(QVBoxLayout *lines)
{
    while (QLayoutItem *item = lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

AuditScreen::AuditScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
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

    showServerRows();
    showLocalLines();
    load();
}

QString AuditScreen::serverLine(const RowMap &row)
{
    const QString null = QStringLiteral("null");
    return memberText(row, "created_at", null) + QStringLiteral(" · ") + memberText(row, "share_mode", null)
        + QStringLiteral(" · actor ") + memberText(row, "actor_user_id", null) + QStringLiteral(" · ")
        + memberText(row, "direction");
}

QCoro::Task<> AuditScreen::load()
{
    QPointer<AuditScreen> self(this);
    AuditRemoteService *remote = m_context.auditRemote.get();
    QList<RowMap> rows;
    try {
        rows = co_await remote->loadShareAudit();
    } catch (const std::exception &error) {
        // The list shown before stays.
        qDebug().noquote() << QStringLiteral("[Audit] share audit: ") + errorText(error);
        co_return;
    }
    if (!self)
        co_return;
    m_serverRows = rows;
    showServerRows();
}

void AuditScreen::showServerRows()
{
    clear(m_serverLines);
    if (m_serverRows.isEmpty()) {
        m_serverLines->addWidget(
            makeLine(QStringLiteral("No server events."), QStringLiteral("serverEmpty")));
        return;
    }
    const qsizetype shown = std::min<qsizetype>(m_serverRows.size(), listedServerRows);
    for (qsizetype i = 0; i < shown; ++i)
        m_serverLines->addWidget(makeLine(serverLine(m_serverRows[i]), QStringLiteral("serverLine")));
}

void AuditScreen::showLocalLines()
{
    clear(m_localLines);
    const QStringList lines = m_context.audit->lines();
    if (lines.isEmpty()) {
        m_localLines->addWidget(
            makeLine(QStringLiteral("No local events yet."), QStringLiteral("localEmpty")));
        return;
    }
    for (const QString &line : lines)
        m_localLines->addWidget(makeLine(line, QStringLiteral("localLine")));
}

QCoro::Task<> AuditScreen::exportShareAudit(bool excel)
{
    if (m_exporting)
        co_return;
    QPointer<AuditScreen> self(this);
    AuditRemoteService *remote = m_context.auditRemote.get();
    m_exporting = true;
    m_exportButton->setEnabled(false);
    m_exportExcelButton->setEnabled(false);
    std::optional<QString> failure;
    try {
        if (excel)
            co_await remote->exportShareAuditExcel();
        else
            co_await remote->exportShareAuditCsv();
    } catch (const exportfile::WriteError &error) {
        // The chosen file could not be written: the one outcome worth a message.
        failure = errorText(error);
    } catch (const XlsxTable::Error &error) {
        // A value the workbook cannot hold: nothing was written, and the user is told why.
        failure = errorText(error);
    } catch (const std::exception &error) {
        // The rows could not be read: nothing was offered or written.
        qDebug().noquote() << QStringLiteral("[Audit] export: ") + errorText(error);
    }
    if (!self)
        co_return;
    m_exporting = false;
    m_exportButton->setEnabled(true);
    m_exportExcelButton->setEnabled(true);
    if (failure)
        m_messageBar->showMessage(*failure);
}
