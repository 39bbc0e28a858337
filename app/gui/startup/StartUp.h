#pragma once

#include <QCoro/QCoroTask>

#include <functional>

class RootGate;
class WindowControl;
struct AppContext;

// Start-up: window preparation, then `runApp`, whose root gate (if it returns one) holds its
// progress page while the rest runs, each step awaited before the next: authentication (a
// stored session is restored), the local log and the organisation data of a returning user.
// The credential store and the backend are asked only after the window's first frame.
// `placeWindow` puts the window where a previous run left it, before it is shown; with
// settings, the organisation that run showed is active again when the user still administers it.
QCoro::Task<> startUp(WindowControl &window, AppContext &context, std::function<RootGate *()> runApp,
                      std::function<void()> placeWindow = {});

// Restores the window from full screen, maximised or minimised, sizes and titles it, lets
// `placeWindow` (when given) move it, and shows it. Any failure leaves the window as it is.
void prepareWindow(WindowControl &window, const std::function<void()> &placeWindow = {});
