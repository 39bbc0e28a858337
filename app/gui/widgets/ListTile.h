#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;

// One line of a list: a title, a muted subtitle and an optional trailing control. A tile
// that is selectable reacts to clicks and to Space or Enter when focused, and is drawn on a
// tinted background while selected. Its accessible name is its title.
class ListTile : public QFrame
{
    Q_OBJECT
public:
    ListTile(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;

    void setSelectable(bool selectable);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Placed at the right end; the tile takes ownership.
    void setTrailing(QWidget *widget);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    QHBoxLayout *m_row;
    bool m_selectable = false;
    bool m_selected = false;
    bool m_hovered = false;
};
