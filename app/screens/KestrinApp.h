#pragma once

#include <QCoro/QCoroTask>
#include <QSize>

#include <functional>

class QApplication;
class QMainWindow;
class Root;
class WindowControl;
struct AppContext;

// The application object: the settings that hold for the whole application, and the root
// gate as the window's content.
class KestrinApp
{
public:
    static constexpr QSize windowSize{1200, 800};
    static constexpr QSize minimumWindowSize{900, 600};

    // Title, dark theme from the seed colour, embedded fonts, locale.
    static void applySettings(QApplication &application);
    // Makes the root gate the window's content and returns it.
    static Root *run(QMainWindow &window, AppContext &context);
};

// Start-up, each step awaited before the next: window preparation, authentication (a stored
// session is restored), the local log, the organisation data of a returning user, and then
// `runApp`.
QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<void()> runApp);

// Restores the window from full screen, maximised or minimised, sizes and titles it and shows
// it. Any failure leaves the window as it is.
void prepareWindow(WindowControl &window);
