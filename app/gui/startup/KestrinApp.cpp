/*
 * Sets the display name, default locale and theme for the whole application, and fills the main
 * window with a new root gate.
 */
#include "gui/startup/KestrinApp.h"

#include "core/services/AppContext.h"
#include "gui/startup/RootGate.h"
#include "gui/widgets/Theme.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>

void KestrinApp::applySettings(QApplication &application)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrin"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    theme::apply(application);
}

RootGate *KestrinApp::run(QMainWindow &window, AppContext &context)
{
    auto *root = new RootGate(context, &window);
    // The window takes ownership of the gate, so callers must not delete the returned pointer.
    window.setCentralWidget(root);
    return root;
}
