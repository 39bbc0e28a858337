#include "gui/screens/TopBar.h"

#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TopBar::TopBar(AppContext &context, const QList<QWidget *> &trailing, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topBar"));
    setAttribute(Qt::WA_StyledBackground);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(20, 8, 12, 8);
    m_row->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Kestrin"), this);
    title->setObjectName(QStringLiteral("productTitle"));
    title->setFont(typography::titleFont(20, 1.2));
    m_row->addWidget(title);
    m_row->addStretch(1);
    // Added before the sign-out button exists: the focus chain follows the order of creation.
    for (QWidget *widget : trailing)
        m_row->addWidget(widget);
    m_signOut = controls::makeIconButton(icons::logout, QStringLiteral("Sign out"), this);
    m_row->addWidget(m_signOut);
    AuthService *auth = context.auth.get();
    // The service outlives every screen; signing out replaces this bar's screen.
    connect(m_signOut, &QToolButton::clicked, auth, [auth] { auth->signOut(); });
}
