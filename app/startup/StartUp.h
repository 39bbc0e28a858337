#pragma once

#include <QCoro/QCoroTask>

#include <functional>

class WindowControl;
struct AppContext;

// Start-up, each step awaited before the next: window preparation, authentication (a stored
// session is restored), the local log, the organisation data of a returning user, and then
// `runApp`.
QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<void()> runApp);

// Restores the window from full screen, maximised or minimised, sizes and titles it and shows
// it. Any failure leaves the window as it is.
void prepareWindow(WindowControl &window);
