/*
 * Shows one screen at a time in a stacked layout and swaps it when the decision about the session
 * changes. Authentication events, hold() and release() lead to rebuild(), which compares decide()
 * with m_outcome and calls create() when the outcome differs or the screen is gone. m_held
 * overrides the session state, so that start-up can restore the session and load data behind the
 * progress page.
 */
#include "gui/startup/RootGate.h"

#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/Typography.h"

#include <QGridLayout>
#include <QLabel>
#include <QStackedLayout>

RootGate::RootGate(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("root"));
    setAttribute(Qt::WA_StyledBackground);
    connect(context.auth.get(), &AuthService::changed, this, &RootGate::onAuthChanged);
    m_outcome = decide();
    m_screen = create(m_outcome);
    // No old screen has to be removed here, and a stacked layout makes its first widget current by
    // itself, so rebuild() is not needed.
    m_stack->addWidget(m_screen);
}

QString RootGate::configurationMessage()
{
    return QStringLiteral("Kestrin needs SUPABASE_URL and SUPABASE_ANON_KEY.\n"
                          "Rebuild with scripts/build_from_c (reads lorvix supabase.properties).");
}

void RootGate::hold()
{
    m_held = true;
    rebuild();
}

void RootGate::release()
{
    // Events passed over while held need no replay, as decide() reads the present state of the
    // session.
    m_held = false;
    rebuild();
}

void RootGate::onAuthChanged()
{
    // Start-up loads the organisation data itself once the session is restored.
    if (m_held)
        return;
    // Every authentication event while someone is signed in reloads the organisation data
    // (token refreshes included); a sign-out leaves it alone.
    if (m_context.auth->isSignedIn())
        m_context.org->refresh();
    // Does not wait for the reload just started. On a token refresh in the shell the outcome is
    // unchanged, so the shell stays.
    rebuild();
}

RootGate::Outcome RootGate::decide() const
{
    // The order of the tests matters: a session that is not ready shows progress even without a
    // configuration, and a missing configuration is reported before anyone is asked to sign in.
    if (m_held || !m_context.auth->ready())
        return Outcome::Progress;
    if (!m_context.config.isConfigured())
        return Outcome::ConfigurationMessage;
    if (!m_context.auth->user())
        return Outcome::SignIn;
    return Outcome::Shell;
}

void RootGate::rebuild()
{
    const Outcome next = decide();
    // The same screen stays with its state; only a changed decision replaces it.
    if (next == m_outcome && m_screen)
        return;
    m_outcome = next;
    QWidget *previous = m_screen;
    m_screen = create(next);
    m_stack->addWidget(m_screen);
    m_stack->setCurrentWidget(m_screen);
    if (previous) {
        m_stack->removeWidget(previous);
        // Later: this may run inside a signal of a widget of the old screen.
        previous->hide();
        previous->deleteLater();
    }
}

QWidget *RootGate::create(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Progress: {
        auto *page = new QWidget(this);
        auto *centre = new QGridLayout(page);
        centre->addWidget(new BusyIndicator(page), 0, 0, Qt::AlignCenter);
        return page;
    }
    case Outcome::ConfigurationMessage: {
        auto *message = new QLabel(configurationMessage(), this);
        message->setObjectName(QStringLiteral("configurationMessage"));
        message->setFont(typography::bodyFont(16));
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setContentsMargins(32, 32, 32, 32);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return message;
    }
    case Outcome::SignIn:
        return new SignInScreen(m_context, this);
    case Outcome::Shell:
        return new ShellScreen(m_context, this);
    }
    return nullptr;
}
