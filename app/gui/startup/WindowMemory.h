#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class ConsoleSettings;
class QWidget;

// Puts the console's window back where the previous run left it, and remembers where it is
// when it closes: its size and position (kept only where a screen shows it) and whether it
// was maximised.
class WindowMemory : public QObject
{
    Q_OBJECT
public:
    WindowMemory(QWidget *window, ConsoleSettings &settings);

    // Applies the remembered placement to the window before it is shown. Nothing happens (the
    // window keeps the first start's placement) without one, or when no available screen area
    // would show enough of the window to take hold of it.
    void restore();

    // Whether one of `availableScreens` holds enough of `geometry` to grab the window by it.
    static bool isVisibleOn(const QRect &geometry, const QList<QRect> &availableScreens);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void remember();

    QWidget *m_window;
    ConsoleSettings &m_settings;
};
