#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QToolButton;
struct AppContext;

// The bar above the console and the seat page: the product title on the left, the given
// widgets and a sign-out button on the right, and Tab goes through them in that order.
class TopBar : public QWidget
{
    Q_OBJECT
public:
    // `trailing`: widgets without a parent yet, shown right of the title, before sign-out.
    explicit TopBar(AppContext &context, const QList<QWidget *> &trailing = {}, QWidget *parent = nullptr);
    QToolButton *signOutButton() const { return m_signOut; }

private:
    QHBoxLayout *m_row;
    QToolButton *m_signOut;
};
