/*
 * Draws an on/off switch with its text at the left and its track at the right. Toggling and the
 * checked state come from QAbstractButton, so a click on the text works as well as one on the
 * track. The size hint and trackRect() use the same paddings, and paintEvent() derives text area,
 * thumb and focus ring from that one rectangle.
 */
#include "gui/widgets/Switch.h"

#include "gui/widgets/Theme.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr int trackWidth = 52;
constexpr int trackHeight = 32;
constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 8;
constexpr int textGap = 16;

// Keeps the switch visible when a colour role of the scheme is not valid, by using the palette's
// colour.
QColor roleOr(const QColor &role, const QColor &fallback)
{
    return role.isValid() ? role : fallback;
}

} // namespace

Switch::Switch(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    const int height = std::max(trackHeight, metrics.height()) + 2 * verticalPadding;
    // A text 100 pixels wide gives 16 + 100 + 16 + 52 + 16 = 200.
    return {horizontalPadding + textWidth + textGap + trackWidth + horizontalPadding, height};
}

QSize Switch::minimumSizeHint() const
{
    // Leaves out the text, which paintEvent() elides when space is short: 16 + 52 + 16 = 84.
    return {horizontalPadding + trackWidth + horizontalPadding, sizeHint().height()};
}

QRectF Switch::trackRect() const
{
    // Measured from the right edge: at 200 by 48 the track starts at x = 132, y = 8.
    return {static_cast<qreal>(width() - horizontalPadding - trackWidth), (height() - trackHeight) / 2.0,
            static_cast<qreal>(trackWidth), static_cast<qreal>(trackHeight)};
}

void Switch::paintEvent(QPaintEvent *)
{
    const theme::ColorScheme &scheme = theme::current();
    const QPalette &colours = palette();
    const QColor primary = roleOr(scheme.primary, colours.color(QPalette::Highlight));
    const QColor onPrimary = roleOr(scheme.onPrimary, colours.color(QPalette::HighlightedText));
    const QColor outline = roleOr(scheme.outline, colours.color(QPalette::Mid));
    const QColor offTrack = roleOr(scheme.surfaceContainerHighest, colours.color(QPalette::Base));
    const QColor textColour = roleOr(scheme.onSurface, colours.color(QPalette::WindowText));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity affects what is drawn after it, so it is set before the first shape.
    if (!isEnabled())
        painter.setOpacity(0.38);

    if (m_hovered || hasFocus()) {
        QColor layer = textColour;
        layer.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }

    const QRectF track = trackRect();
    // At the hinted width of 200 this leaves 132 - 16 - 16 = 100, just the width of the text.
    const QRectF textArea(horizontalPadding, 0, track.left() - textGap - horizontalPadding, height());
    painter.setPen(textColour);
    painter.setFont(font());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textArea.width())));

    const qreal radius = track.height() / 2;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
    } else {
        painter.setPen(QPen(outline, 2));
        painter.setBrush(offTrack);
    }
    // The 2 pixel pen is centred on its path, so an inset of 1 keeps the outline within the track.
    painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);

    // The thumb grows when on, as the on state is the one to notice.
    const qreal thumb = isChecked() ? 24 : 16;
    // With the track from 132 to 184 and a radius of 16, the centre is at 168 when on and 148 when
    // off.
    const qreal centreX = isChecked() ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? onPrimary : outline);
    painter.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);

    if (hasFocus()) {
        painter.setPen(QPen(primary, 2));
        painter.setBrush(Qt::NoBrush);
        // The path lies 3 pixels outside the track, so the 2 pixel pen covers 2 to 4 and leaves a
        // gap. This fits in the vertical padding of 8.
        painter.drawRoundedRect(track.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
    }
}

void Switch::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void Switch::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
