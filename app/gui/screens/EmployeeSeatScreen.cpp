/*
 * Shows a signed-in user's seat as one centred card under a top bar: e-mail, organisation and
 * role, plus an error text when the memberships could not be loaded. The constructor builds the
 * widgets once; after that redraw() only refills the two labels. It reads everything from the
 * organisation and auth services at that moment, so the screen holds no copy that could go stale.
 * A changed signal from either service leads back to redraw().
 */
#include "gui/screens/EmployeeSeatScreen.h"

#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/TopBar.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Typography.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

EmployeeSeatScreen::EmployeeSeatScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("employeeSeatScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new TopBar(context, {}, this);
    column->addWidget(bar);

    auto *card = controls::addCentredCard(column, 480);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(28, 28, 28, 28);
    cardColumn->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("Your seat"), card);
    heading->setFont(typography::titleFont(20));
    heading->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(heading);
    m_seat = widgets::plainLabel(QString(), card);
    m_seat->setObjectName(QStringLiteral("seatText"));
    m_seat->setAlignment(Qt::AlignHCenter);
    m_seat->setWordWrap(true);
    m_seat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardColumn->addWidget(m_seat);
    m_loadError = widgets::plainLabel(QString(), card);
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setAlignment(Qt::AlignHCenter);
    m_loadError->setWordWrap(true);
    m_loadError->hide();
    cardColumn->addWidget(m_loadError);

    // Organisation and sign-in can change independently, so both signals are needed. The labels
    // must exist by now, because redraw() uses them unchecked.
    connect(context.org.get(), &OrgService::changed, this, &EmployeeSeatScreen::redraw);
    connect(context.auth.get(), &AuthService::changed, this, &EmployeeSeatScreen::redraw);
    // The signals report later changes only; this call fills in the first text.
    redraw();
}

QString EmployeeSeatScreen::seatText() const
{
    // Without an active organisation both its name and its role read "—"; without an e-mail the
    // first line ends after "Signed in as ".
    const auto org = m_context.org->activeOrg();
    const QString dash = QStringLiteral("—");
    return QStringLiteral("Signed in as ") + m_context.auth->email().value_or(QString())
        + QStringLiteral("\nOrganization: ") + (org ? org->name : dash) + QStringLiteral("\nRole: ")
        + (org ? org->role : dash)
        + QStringLiteral("\n\nOrg admin tools (kiosk, roster, CRM, wipe) require owner or admin.");
}

void EmployeeSeatScreen::redraw()
{
    m_seat->setText(seatText());
    // "Organization: —" alone would read as belonging to none; signing in again loads them anew.
    const std::optional<QString> error = m_context.org->refreshError();
    // Without an error the label is emptied as well as hidden, so an old message cannot linger in
    // it.
    m_loadError->setText(error ? QStringLiteral("Could not load your organizations: ") + *error
                                 + QStringLiteral("\nSign out and in again to retry.")
                               : QString());
    m_loadError->setVisible(error.has_value());
}
