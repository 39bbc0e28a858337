#include "testlib/TaskWait.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QTest>

#include <stdexcept>

using namespace std::chrono;

namespace {

QCoro::Task<int> valueAfter(milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    co_return 7;
}

// Timer events delivered to any object of the application's thread.
class TimerEvents : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TaskWaitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timesOut()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 waitForTask(valueAfter(milliseconds(500)), milliseconds(20)));
        // The abandoned task still ends; let it, so that it does not outlive the test.
        QTest::qWait(600);
    }

    // A soak run makes thousands of waits: each wait's deadline has to end with it, not stay
    // pending until it would have fired.
    void leavesNoTimerBehind()
    {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(waitForTask(valueAfter(milliseconds(5)), milliseconds(150)), 7);
        TimerEvents events;
        QCoreApplication::instance()->installEventFilter(&events);
        QTest::qWait(400); // beyond every deadline; qWait itself runs no timer
        QCoreApplication::instance()->removeEventFilter(&events);
        QCOMPARE(events.count, 0);
    }
};

QTEST_GUILESS_MAIN(TaskWaitTest)
#include "TaskWaitTest.moc"
