/*
 * Shows one text at a time in a child widget laid over the bottom of its host, until a timer or a
 * mouse press hides it. The text is set before the bar is placed, because the height depends on
 * how the text wraps. An event filter on the host places the bar again whenever the host is
 * resized while the bar is showing.
 */
#include "gui/widgets/TransientMessageBar.h"

#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {
constexpr int margin = 16;
constexpr int widestBar = 560;
} // namespace

TransientMessageBar::TransientMessageBar(QWidget *host)
    : QFrame(host)
    , m_host(host)
    , m_label(widgets::plainLabel(QString(), this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("transientMessageBar"));
    // Inverse colours of the page, as a message bar has in a dark theme: light surface, dark text.
    setStyleSheet(
        QStringLiteral("#transientMessageBar { background: palette(window-text); border-radius: 4px; }"
                       "#transientMessageBar QLabel { color: palette(window); }"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(m_label);
    setAccessibleName(QStringLiteral("Message"));

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TransientMessageBar::dismiss);
    host->installEventFilter(this);
    hide();
}

void TransientMessageBar::showMessage(const QString &text, std::chrono::milliseconds duration)
{
    m_label->setText(text);
    setAccessibleDescription(text);
    place();
    show();
    raise();
    // Restarts a running timer, so a message that replaces another gets its full duration.
    m_timer->start(duration);
}

void TransientMessageBar::dismiss()
{
    m_timer->stop();
    m_label->clear();
    hide();
}

QString TransientMessageBar::text() const
{
    // Unlike isVisible(), isHidden() is false for a bar shown in a host that is itself not on
    // screen yet, so its text is still reported.
    return isHidden() ? QString() : m_label->text();
}

bool TransientMessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && !isHidden())
        place();
    return QFrame::eventFilter(watched, event);
}

void TransientMessageBar::mousePressEvent(QMouseEvent *event)
{
    dismiss();
    QFrame::mousePressEvent(event);
}

void TransientMessageBar::place()
{
    if (!m_host)
        return;
    // A host 400 wide gives a bar of 368 at x = 16; one 1000 wide gives the full 560 at x = 220.
    const int width = std::min(widestBar, std::max(0, m_host->width() - 2 * margin));
    // Falls back to the size hint when the layout reports no height that depends on the width.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((m_host->width() - width) / 2, m_host->height() - height - margin, width, height);
}
