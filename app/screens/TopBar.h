#pragma once

#include <QWidget>

class QHBoxLayout;
class QToolButton;
struct AppContext;

// The bar above the console and the seat page: the product title on the left, the given
// widgets and a sign-out button on the right.
class TopBar : public QWidget
{
    Q_OBJECT
public:
    explicit TopBar(AppContext &context, QWidget *parent = nullptr);
    // Adds a widget to the right of the title, before the sign-out button.
    void addTrailing(QWidget *widget);
    QToolButton *signOutButton() const { return m_signOut; }

private:
    QHBoxLayout *m_row;
    QToolButton *m_signOut;
};
