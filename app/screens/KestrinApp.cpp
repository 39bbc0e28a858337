/*
 * Applies the application-wide settings, fills the main window and runs start-up. `startUp` calls
 * `runApp` last, after the awaited service calls have finished.
 */
#include "screens/KestrinApp.h"

#include "platform/WindowControl.h"
#include "screens/Root.h"
#include "services/AppContext.h"
#include "services/AuditService.h"
#include "services/AuthService.h"
#include "services/OrgService.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>

#include <exception>

void KestrinApp::applySettings(QApplication &application)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrin"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    theme::apply(application);
}

Root *KestrinApp::run(QMainWindow &window, AppContext &context)
{
    // The window owns the root widget, so the caller must not delete the returned pointer.
    auto *root = new Root(context, &window);
    window.setCentralWidget(root);
    return root;
}

void prepareWindow(WindowControl &window)
{
    try {
        window.initialize();
        window.waitUntilReadyToShow();
        // These states are left before the size is set, so that it applies to a normal window.
        if (window.isFullScreen())
            window.leaveFullScreen();
        if (window.isMaximized())
            window.unmaximize();
        if (window.isMinimized())
            window.restore();
        window.setSize(KestrinApp::windowSize);
        window.setMinimumSize(KestrinApp::minimumWindowSize);
        window.setTitle(QStringLiteral("Kestrin"));
        window.show();
        window.focus();
    } catch (...) {
        // The window keeps what the host gave it; start-up goes on.
    }
}

// Both references must outlive the coroutine. An exception from an awaited step ends it before
// `runApp`.
QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<void()> runApp)
{
    prepareWindow(window);
    co_await context.auth->init();
    co_await context.audit->load();
    if (context.auth->isSignedIn())
        co_await context.org->refresh();
    runApp();
}
