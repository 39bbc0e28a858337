#pragma once

#include <QWidget>

class QLabel;
struct AppContext;

// What a signed-in user who does not administer the active organisation sees: their seat,
// and sign-out.
class EmployeeSeatScreen : public QWidget
{
    Q_OBJECT
public:
    explicit EmployeeSeatScreen(AppContext &context, QWidget *parent = nullptr);

    // "Signed in as …" with the organisation and role, as shown on the card.
    QString seatText() const;

private:
    void redraw();

    AppContext &m_context;
    QLabel *m_seat;
    QLabel *m_loadError; // the memberships could not be loaded: the seat shown is not the answer
};
