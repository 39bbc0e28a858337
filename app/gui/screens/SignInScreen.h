#pragma once

#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
struct AppContext;

// Sign-in by e-mail and password, or by a one-time code sent to the e-mail address. It only
// calls AuthService: the root gate replaces it once someone is signed in.
class SignInScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SignInScreen(AppContext &context, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool codeSent() const { return m_codeSent; }

private:
    using Action = std::function<QCoro::Task<Result<>>()>;
    // Busy while `action` runs; a failure's text becomes the error line, a success runs `done`.
    // Actions may overlap (Enter in the password field is not blocked while busy): the first
    // to end clears busy.
    void run(Action action, std::function<void()> done = {});
    void signIn();
    void requestCode();
    void verifyCode();
    void redraw();

    AppContext &m_context;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QLineEdit *m_code;
    QWidget *m_codeField;
    QPushButton *m_signIn;
    QPushButton *m_requestCode;
    QPushButton *m_verify;
    QLabel *m_error;
    bool m_busy = false;
    bool m_codeSent = false;
    std::optional<QString> m_errorText;
    ScreenActions m_actions;
};
