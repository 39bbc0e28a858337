// The baseline of the start-up benchmark: the smallest Qt Widgets program with a window of
// the console's size, reporting its first painted frame the way kestrin does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

class FirstFrameProbe : public QObject
{
public:
    explicit FirstFrameProbe(QMainWindow *window)
        : m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_reported = true;
            QTimer::singleShot(0, m_window, [window = m_window] {
                std::fputs("minimal: first frame\n", stdout);
                std::fflush(stdout);
                if (window)
                    window->close();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QMainWindow> m_window;
    bool m_reported = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(1200, 800);
    FirstFrameProbe probe(&window);
    if (qEnvironmentVariableIntValue("KESTRIN_REPORT_FIRST_FRAME") == 1)
        application.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
