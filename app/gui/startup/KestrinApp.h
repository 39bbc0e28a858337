#pragma once

#include <QSize>

class QApplication;
class QMainWindow;
class RootGate;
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
    static RootGate *run(QMainWindow &window, AppContext &context);
};
