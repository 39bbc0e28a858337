/*
 * Lays out the sign-in card and turns its buttons and the Enter key into calls on AuthService.
 * Each of the three calls passes through run(), which marks the screen busy, clears the old error
 * and, when the result arrives, stores any failure text. Widgets are not switched directly by
 * those steps: they change m_busy, m_codeSent or m_errorText, and redraw() then brings the
 * buttons, code field and error line into step. Requesting a code has a follow-up that reveals the
 * second half of the form.
 */
#include "gui/screens/SignInScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Typography.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SignInScreen::SignInScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, {})
{
    setObjectName(QStringLiteral("signInScreen"));
    // The card sits in the middle of the window and scrolls when the window is too short.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = controls::addCentredCard(outer, 420);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("Kestrin"), card);
    title->setFont(typography::titleFont(28, 1.2));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("Org controller for Lorvix"), card);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);
    column->addSpacing(8);

    m_email = controls::addTextField(column, QStringLiteral("Email"));
    // These hints steer an input method or on-screen keyboard; they do not validate, so the text
    // reaches AuthService as typed.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText
                                 | Qt::ImhNoAutoUppercase);
    m_password = controls::addTextField(column, QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    m_signIn = controls::makeButton(QStringLiteral("Sign in"), controls::ButtonStyle::Filled, card);
    m_requestCode
        = controls::makeButton(QStringLiteral("Email me a code"), controls::ButtonStyle::Outlined, card);
    column->addWidget(m_signIn);
    column->addWidget(m_requestCode);

    // The code field and its button appear once a code has been sent.
    m_codeField = new QWidget(card);
    auto *codeColumn = new QVBoxLayout(m_codeField);
    codeColumn->setContentsMargins(0, 4, 0, 0);
    codeColumn->setSpacing(14);
    m_code = controls::addTextField(codeColumn, QStringLiteral("One-time code"));
    m_code->setInputMethodHints(Qt::ImhNoPredictiveText);
    m_verify
        = controls::makeButton(QStringLiteral("Verify code"), controls::ButtonStyle::Filled, m_codeField);
    codeColumn->addWidget(m_verify);
    column->addWidget(m_codeField);

    // The backend's message, which may quote what was typed: shown as it is.
    m_error = widgets::plainLabel(QString(), card);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);

    connect(m_signIn, &QPushButton::clicked, this, &SignInScreen::signIn);
    // Enter in the password field signs in, also while another call runs.
    connect(m_password, &QLineEdit::returnPressed, this, &SignInScreen::signIn);
    connect(m_requestCode, &QPushButton::clicked, this, &SignInScreen::requestCode);
    connect(m_verify, &QPushButton::clicked, this, &SignInScreen::verifyCode);
    // Disabling the Verify button does not stop Enter in this field, so the busy check is repeated
    // here.
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy)
            verifyCode();
    });

    // The first pass hides the code field and the error line, which are both built visible in the
    // layout.
    redraw();
}

void SignInScreen::run(Action action, std::function<void()> done)
{
    m_busy = true;
    m_errorText.reset();
    redraw();
    // The result handler redraws before calling `done`, so a follow-up starts with the buttons
    // enabled again. `done` is tested first because signIn() and verifyCode() pass none, and
    // calling an empty std::function throws.
    m_actions.runAlongside(std::move(action), [this, done = std::move(done)](const Result<> &result) {
        m_busy = false;
        if (result.isFailed())
            m_errorText = result.message();
        redraw();
        if (result.isDone() && done)
            done();
    });
}

void SignInScreen::signIn()
{
    AuthService *auth = m_context.auth.get();
    // The texts are copied into the action here, so typing while the call runs does not change
    // what it sends.
    run([auth, email = m_email->text(), password = m_password->text()] {
        return auth->signInWithPassword(email, password);
    });
}

void SignInScreen::requestCode()
{
    AuthService *auth = m_context.auth.get();
    run([auth, email = m_email->text()] { return auth->signInWithOtp(email); },
        [this] {
            // Set only on success and not reset afterwards: a later request that fails leaves the
            // code field open for the code already sent. The redraw comes before the focus so that
            // the field is visible when it receives it.
            m_codeSent = true;
            redraw();
            m_code->setFocus();
        });
}

void SignInScreen::verifyCode()
{
    AuthService *auth = m_context.auth.get();
    // The address is read from the field again, not kept from requestCode(), so it has to be still
    // the one the code was sent to.
    run([auth, email = m_email->text(), code = m_code->text()] { return auth->verifyOtp(email, code); });
}

void SignInScreen::redraw()
{
    m_signIn->setEnabled(!m_busy);
    m_requestCode->setEnabled(!m_busy);
    m_verify->setEnabled(!m_busy);
    m_codeField->setVisible(m_codeSent);
    m_error->setText(m_errorText.value_or(QString()));
    // Visibility follows whether an error is present, not whether its text is empty.
    m_error->setVisible(m_errorText.has_value());
}
