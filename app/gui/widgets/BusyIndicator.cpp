/*
 * Paints a three-quarter ring that turns while the widget is visible: an endless animation writes
 * m_angle and asks for a repaint, and the show and hide events start and stop it, so a hidden
 * indicator is not animated.
 */
#include "gui/widgets/BusyIndicator.h"

#include "gui/widgets/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
    , m_spin(new QVariantAnimation(this))
{
    setAccessibleName(QStringLiteral("Loading"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1200);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Painting negates the angle, so the arc turns clockwise: at 90 it starts at -1440
        // sixteenths, which is six o'clock.
        m_angle = value.toReal();
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    m_spin->start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    m_spin->stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 4;
    // The pen is centred on the circle, so half the stroke lies outside it: in a widget 40 wide
    // and high the circle measures 36 and begins at 2.
    const qreal side = qMin(width(), height()) - stroke;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(theme::current().primary, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(circle, static_cast<int>(-m_angle * 16), 270 * 16);
}
