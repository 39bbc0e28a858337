#pragma once

#include <QAbstractButton>

// An on/off switch as one line of a list: its text at the left, the toggle at the right.
// Clicking anywhere on the line or pressing Space toggles it; its text is its accessible name,
// and assistive tools read it as a checkable button.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRectF trackRect() const;

    bool m_hovered = false;
};
