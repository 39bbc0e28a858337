/*
 * Brings the application up in a fixed order, with the user interface started last through
 * `runApp`. The coroutine keeps `window` and `context` by reference across its awaits, so both
 * must outlive it, while `runApp` is held by value.
 */
#include "startup/StartUp.h"

#include "platform/WindowControl.h"
#include "screens/KestrinApp.h"
#include "services/AppContext.h"
#include "services/AuditService.h"
#include "services/AuthService.h"
#include "services/OrgService.h"

void prepareWindow(WindowControl &window)
{
    try {
        window.initialize();
        window.waitUntilReadyToShow();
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

QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<void()> runApp)
{
    prepareWindow(window);
    co_await context.auth->init();
    co_await context.audit->load();
    // Meaningful only once init() has finished, as that may restore a session; a signed-out user
    // goes straight on to `runApp`.
    if (context.auth->isSignedIn())
        co_await context.org->refresh();
    runApp();
}
