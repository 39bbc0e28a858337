#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
struct AppContext;

// The Billing tab: the active organisation's plan and seat use, and the way to buy seats on
// the web portal. It holds no state; it redraws on every change of the organisation service.
class BillingScreen : public QWidget
{
    Q_OBJECT
public:
    explicit BillingScreen(AppContext &context, QWidget *parent = nullptr);

    // The portal's purchase page.
    QUrl purchaseUrl() const;

private:
    void redraw();

    AppContext &m_context;
    QLabel *m_organization;
    QLabel *m_planTier;
    QLabel *m_status;
    QLabel *m_seatsUsed;
};
