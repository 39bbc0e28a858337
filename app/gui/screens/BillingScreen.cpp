/*
 * Shows the active organisation's name, plan tier, status and seat use as read-only lines, with a
 * button that opens the portal's purchase page. The constructor builds the labels, subscribes to
 * the organisation service and draws once; after that, redraw() rewrites the labels from the
 * service on each change it reports. reload() draws nothing itself: it asks the service to
 * refresh, and new figures reach the labels through that same signal. The labels must exist before
 * the first redraw(), which writes to them unchecked.
 */
#include "gui/screens/BillingScreen.h"

#include "core/platform/UrlOpener.h"
#include "core/services/AppContext.h"
#include "core/services/OrgService.h"
#include "core/services/RosterService.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Theme.h"
#include "gui/widgets/Typography.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A caption over its value, as one line of the billing summary.
QLabel *addFact(QVBoxLayout *column, const QString &caption)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    auto *title = new QLabel(caption);
    QLabel *value = widgets::plainLabel(QString());
    value->setObjectName(QStringLiteral("subtitle"));
    // The value alone does not say what it is, so a screen reader is given the caption as its
    // name.
    value->setAccessibleName(caption);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addWidget(value);
    column->addWidget(box);
    return value;
}

// Draws at twice the size for sharp icons on dense displays. With the ratio set to 2, painting
// stays in logical units: for size 18 the pixmap has 36 × 36 pixels, and the 18 × 18 rectangle
// covers all of it.
QIcon glyphIcon(char16_t glyph, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap holds undefined pixels, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(typography::iconFont(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, icons::glyph(glyph));
    return QIcon(pixmap);
}

} // namespace

BillingScreen::BillingScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("billingScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("Seats & plan")));
    m_organization = addFact(column, QStringLiteral("Organization"));
    m_planTier = addFact(column, QStringLiteral("Plan tier"));
    m_status = addFact(column, QStringLiteral("Status"));
    m_seatsUsed = addFact(column, QStringLiteral("Seats used"));
    m_loadError = widgets::plainLabel(QString());
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setWordWrap(true);
    m_loadError->hide();
    column->addWidget(m_loadError);

    auto *buy = controls::makeButton(QStringLiteral("Buy seats"), controls::ButtonStyle::Filled);
    const QColor onPrimary = theme::current().onPrimary;
    buy->setIcon(glyphIcon(icons::openInNew,
                           onPrimary.isValid() ? onPrimary : buy->palette().color(QPalette::ButtonText), 18));
    auto *row = new QHBoxLayout;
    row->addWidget(buy);
    row->addStretch(1);
    column->addLayout(row);

    connect(buy, &QPushButton::clicked, this, [this] {
        if (m_context.platform.urlOpener)
            m_context.platform.urlOpener->open(purchaseUrl()); // whether a browser came up is not checked
    });
    // With the screen as receiver, the connection ends when the screen is destroyed.
    connect(m_context.org.get(), &OrgService::changed, this, &BillingScreen::redraw);
    redraw();
}

void BillingScreen::reload()
{
    m_context.org->refresh();
}

QUrl BillingScreen::purchaseUrl() const
{
    return QUrl(m_context.org->portalPage(QStringLiteral("/lorvix/purchase.html")));
}

void BillingScreen::redraw()
{
    const std::optional<OrgMembership> org = m_context.org->activeOrg();
    const QString none = QStringLiteral("—");
    m_organization->setText(org ? org->name : none);
    m_planTier->setText(org ? org->planTier : none);
    m_status->setText(org ? org->status : none);
    // With 7 active seats and a limit of 25 this reads "7 / 25"; without an active organisation
    // the limit is 0.
    m_seatsUsed->setText(
        QStringLiteral("%1 / %2").arg(m_context.org->activeSeatCount()).arg(org ? org->seatLimit : 0));
    // A roster that could not be read counts as last loaded (none at first): say so.
    const std::optional<QString> error = m_context.org->rosterService()->loadError();
    // An earlier error is emptied as well as hidden once the roster loads.
    m_loadError->setText(error ? QStringLiteral("Could not count the seats used: ") + *error : QString());
    m_loadError->setVisible(error.has_value());
}
