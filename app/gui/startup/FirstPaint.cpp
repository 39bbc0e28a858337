/*
 * Suspends a coroutine until a window's first paint pass is over: a temporary event filter notes
 * the first Paint event and starts a zero-length timer, and firstPaint() awaits the resulting
 * signal or the time limit.
 */
#include "gui/startup/FirstPaint.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class PaintWatch : public QObject
{
    Q_OBJECT
public:
    explicit PaintWatch(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

Q_SIGNALS:
    void painted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            // The frame is flushed when this paint pass ends.
            QTimer::singleShot(0, this, &PaintWatch::painted);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

QCoro::Task<> firstPaint(QWidget *window, std::chrono::milliseconds limit)
{
    if (!window || !window->isVisible())
        co_return;
    // The watch is a child of the window and can go with it during the wait; the pointer is then
    // null and the delete does nothing.
    const QPointer<PaintWatch> watch = new PaintWatch(window);
    co_await qCoro(watch.data(), &PaintWatch::painted, limit);
    delete watch.data();
}

#include "FirstPaint.moc"
