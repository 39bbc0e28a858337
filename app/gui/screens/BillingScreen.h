#pragma once

#include "gui/screens/Reloadable.h"

#include <QWidget>

class QLabel;
class QPushButton;
struct AppContext;

// The Billing tab: the active organisation's plan and seat use, and the way to buy seats on
// the web portal. It holds no state; it redraws on every change of the organisation service.
class BillingScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit BillingScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the organisation data it shows again (F5): after a failed load it is the only way
    // to a right seat count from this tab.
    void reload() override;

    // The portal's purchase page.
    QUrl purchaseUrl() const;

private:
    void redraw();

    AppContext &m_context;
    QLabel *m_organization;
    QLabel *m_planTier;
    QLabel *m_status;
    QLabel *m_seatsUsed;
    QLabel *m_loadError; // the members could not be counted: the seats used are not the answer
};
