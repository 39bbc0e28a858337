#include "gui/startup/StartUp.h"

#include "core/config/ConsoleSettings.h"
#include "core/platform/WindowControl.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/startup/FirstPaint.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"

#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

void prepareWindow(WindowControl &window, const std::function<void()> &placeWindow)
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
        if (placeWindow)
            placeWindow();
        window.show();
        window.focus();
    } catch (...) {
        // The window keeps what the host gave it; start-up goes on.
    }
}

QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<RootGate *()> runApp,
                      std::function<void()> placeWindow)
{
    prepareWindow(window, placeWindow);
    if (context.settings)
        context.org->active()->preferOnce(context.settings->lastOrganisation());
    // The window shows the gate's progress page at once; a returning user's first screen after
    // it is the console with the organisation data loaded, not a seat page while they load.
    const QPointer<RootGate> gate = runApp();
    if (gate)
        gate->hold();
    // Loading the credential store's libraries and asking it would delay the first frame.
    // Without a backend nothing is restored: the gate decides at once.
    if (gate && context.client)
        co_await firstPaint(gate->window(), 250ms);
    co_await context.auth->init();
    co_await context.audit->load();
    if (context.auth->isSignedIn())
        co_await context.org->refresh();
    if (gate)
        gate->release();
}
