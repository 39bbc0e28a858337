#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;
struct AppContext;

// The root gate: on every change of the authentication state it decides what fills the
// window: a progress indicator, the configuration message, the sign-in screen or the shell.
class RootGate : public QWidget
{
    Q_OBJECT
public:
    enum class Outcome { Progress, ConfigurationMessage, SignIn, Shell };

    explicit RootGate(AppContext &context, QWidget *parent = nullptr);

    Outcome outcome() const { return m_outcome; }
    QWidget *currentScreen() const { return m_screen; }

    // Start-up shows the gate before it has restored the session and loaded the organisation
    // data. While held, the gate stays on its progress page and leaves authentication events
    // to start-up; release() decides by the rules again.
    void hold();
    void release();

    static QString configurationMessage();

private:
    void onAuthChanged();
    void rebuild();
    Outcome decide() const;
    QWidget *create(Outcome outcome);

    AppContext &m_context;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_screen;
    Outcome m_outcome = Outcome::Progress;
    bool m_held = false;
};
