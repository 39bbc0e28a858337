/*
 * Draws a list row and turns mouse and keyboard input into one clicked signal. Being selectable
 * decides whether the tile reacts; selected, hovered and focused only decide what paintEvent()
 * adds to the frame, so the handlers that change them ask for a repaint. A click does not select
 * the tile by itself: that is left to whoever calls setSelected().
 */
#include "gui/widgets/ListTile.h"

#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

ListTile::ListTile(const QString &title, const QString &subtitle, QWidget *parent)
    : QFrame(parent)
    , m_title(widgets::plainLabel(title, this))
    , m_subtitle(widgets::plainLabel(subtitle, this))
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("listTile"));
    setAccessibleName(title);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    // No empty second line: a tile without a subtitle is one line high.
    if (subtitle.isEmpty())
        m_subtitle->hide();

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_row->setContentsMargins(16, 8, 8, 8);
    // Stretch 1 gives the spare width to the texts, which keeps a trailing widget at the right
    // edge.
    m_row->addLayout(texts, 1);
}

QString ListTile::title() const
{
    return m_title->text();
}

QString ListTile::subtitle() const
{
    return m_subtitle->text();
}

void ListTile::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ListTile::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void ListTile::setTrailing(QWidget *widget)
{
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

void ListTile::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!m_selected && !m_hovered && !hasFocus())
        return;
    QColor tint = theme::current().primary.isValid() ? theme::current().primary
                                                     : palette().color(QPalette::Highlight);
    // Selection wins over hover and focus: a tile that is both selected and hovered gets 16 %, not
    // 8 %.
    tint.setAlphaF(m_selected ? 0.16f : 0.08f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // Drawn after the frame but before the child labels, which paint later, so the tint stays
    // beneath the texts.
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    if (hasFocus()) {
        const qreal inset = theme::focusRingWidth / 2;
        // The radius shrinks by the same inset as the rectangle, so the ring stays parallel to the
        // tile's rounded corners.
        theme::paintFocusRing(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12 - inset);
    }
}

void ListTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the tile, after dragging off it, is no click.
    if (m_selectable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ListTile::keyPressEvent(QKeyEvent *event)
{
    // Return is the key of the main block, Enter the one of the keypad.
    if (m_selectable
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter)) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ListTile::enterEvent(QEnterEvent *event)
{
    // A tile that is not selectable shows no hover tint, since clicking it does nothing.
    m_hovered = m_selectable;
    update();
    QFrame::enterEvent(event);
}

void ListTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void ListTile::focusInEvent(QFocusEvent *event)
{
    update();
    QFrame::focusInEvent(event);
}

void ListTile::focusOutEvent(QFocusEvent *event)
{
    update();
    QFrame::focusOutEvent(event);
}
