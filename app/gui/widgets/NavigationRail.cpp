/*
 * Draws and runs a column of checkable destinations, one of them checked at a time. A
 * destination's index is at once its place in m_destinations, its id in the button group and its
 * position in the column, so group ids serve directly as indices. Clicks and navigation keys reach
 * the group as clicks, which it reports through currentChanged. Any change of the checked button,
 * from code too, also moves the tab stop.
 */
#include "gui/widgets/NavigationRail.h"

#include "gui/widgets/Icons.h"
#include "gui/widgets/Theme.h"
#include "gui/widgets/Typography.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Material's rail metrics, in logical pixels.
constexpr int railWidth = 88;
constexpr int indicatorWidth = 56;
constexpr int indicatorHeight = 32;
constexpr int iconGlyphSize = 24;
constexpr int labelSize = 12;
constexpr int labelGap = 2;
constexpr int padding = 3; // above the pill and below the label

} // namespace

RailDestination::RailDestination(char16_t icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Reached from the keyboard only; the rail decides which destination is the tab stop.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize RailDestination::sizeHint() const
{
    const QFontMetrics label(typography::bodyFont(labelSize));
    // With a label 15 pixels high: 3 + 32 + 2 + 15 + 3 = 55, so the destination is 88 by 55.
    return {railWidth, padding + indicatorHeight + labelGap + label.height() + padding};
}

void RailDestination::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailDestination::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RailDestination::paintEvent(QPaintEvent *)
{
    const theme::ColorScheme &scheme = theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Centred in the width: at 88 pixels the pill starts at (88 - 56) / 2 = 16.
    const QRectF indicator((width() - indicatorWidth) / 2.0, padding, indicatorWidth, indicatorHeight);
    QColor fill = Qt::transparent;
    if (isChecked())
        fill = scheme.secondaryContainer;
    else if (m_hovered || hasFocus()) {
        fill = scheme.onSurface;
        fill.setAlphaF(0.08f);
    }
    // A destination at rest keeps the transparent fill, whose alpha is 0, and gets no pill.
    if (fill.alpha() > 0) {
        QPainterPath pill;
        pill.addRoundedRect(indicator, indicatorHeight / 2.0, indicatorHeight / 2.0);
        painter.fillPath(pill, fill);
    }

    if (hasFocus()) {
        // Just outside the pill, clear of its fill.
        const qreal gap = 1 + theme::focusRingWidth / 2;
        // The radius grows by the same gap as the rectangle, which keeps the ring concentric with
        // the pill.
        theme::paintFocusRing(painter, indicator.adjusted(-gap, -gap, gap, gap), indicatorHeight / 2.0 + gap);
    }

    painter.setPen(isChecked() ? scheme.onSecondaryContainer : scheme.onSurfaceVariant);
    painter.setFont(typography::iconFont(iconGlyphSize));
    painter.drawText(indicator, Qt::AlignCenter, icons::glyph(m_icon));

    QFont labelFont = typography::bodyFont(labelSize);
    labelFont.setWeight(isChecked() ? QFont::DemiBold : QFont::Medium);
    painter.setFont(labelFont);
    // The label lies below the pill, so it takes a surface colour even when checked, unlike the
    // icon.
    painter.setPen(isChecked() ? scheme.onSurface : scheme.onSurfaceVariant);
    // QRectF::bottom() is y plus height, here 3 + 32 = 35, so the label starts at 37.
    const QRectF labelArea(0, indicator.bottom() + labelGap, width(),
                           height() - indicator.bottom() - labelGap);
    painter.drawText(labelArea, Qt::AlignHCenter | Qt::AlignTop, text());
}

NavigationRail::NavigationRail(QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("navigationRail"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    m_column->setContentsMargins(0, 6, 0, 6);
    m_column->setSpacing(0);
    // The stretch stays last, since destinations are inserted in front of it, and holds them at
    // the top.
    m_column->addStretch();
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, &NavigationRail::currentChanged);
    // A switch toggles two buttons, the old one off and the new one on; reacting to the checked
    // one updates the tab stop once.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            updateTabStop();
    });
}

int NavigationRail::addDestination(char16_t icon, const QString &label)
{
    auto *destination = new RailDestination(icon, label, this);
    // Read before the append, so it is the position the new destination is about to take.
    const int index = count();
    m_destinations.append(destination);
    m_group->addButton(destination, index);
    m_column->insertWidget(index, destination, 0, Qt::AlignHCenter);
    destination->installEventFilter(this);
    // Checked only after it has joined the list and the group: the toggle then reaches
    // updateTabStop(), which finds it there and makes it the tab stop.
    if (index == 0)
        destination->setChecked(true);
    return index;
}

int NavigationRail::currentIndex() const
{
    // An empty rail has no checked button and gives -1.
    return m_group->checkedId();
}

void NavigationRail::setCurrentIndex(int index)
{
    // value() yields null for an index out of range, which is then ignored.
    if (auto *destination = m_destinations.value(index))
        destination->setChecked(true);
}

void NavigationRail::updateTabStop()
{
    for (RailDestination *destination : std::as_const(m_destinations))
        destination->setFocusPolicy(destination->isChecked() ? Qt::TabFocus : Qt::NoFocus);
}

void NavigationRail::choose(int index)
{
    RailDestination *destination = m_destinations.value(index);
    if (!destination)
        return;
    // setFocus() works even while the policy is NoFocus, as it still is for a destination not yet
    // checked.
    destination->setFocus(Qt::OtherFocusReason);
    // click() rather than setChecked(), so that currentChanged is emitted; skipped for the checked
    // one, so a rail with a single destination does not report it again.
    if (!destination->isChecked())
        destination->click();
}

bool NavigationRail::eventFilter(QObject *watched, QEvent *event)
{
    // Any other object casts to null, which is not in the list, and gives -1.
    const auto index = m_destinations.indexOf(qobject_cast<RailDestination *>(watched));
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int current = static_cast<int>(index);
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        // Adding count() - 1 steps back without going negative: from 0 of 5, (0 + 4) % 5 = 4, the
        // last one. count() is at least 1 here, as the watched destination is in the list.
        choose((current + count() - 1) % count());
        // Consumed, so that QAbstractButton does not move the focus for the arrow key as well.
        return true;
    case Qt::Key_Down:
    case Qt::Key_Right:
        choose((current + 1) % count());
        return true;
    case Qt::Key_Home:
        choose(0);
        return true;
    case Qt::Key_End:
        choose(count() - 1);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}
