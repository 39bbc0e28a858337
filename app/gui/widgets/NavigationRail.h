#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QButtonGroup;
class QVBoxLayout;

// One destination of the rail: an icon glyph over its label, the selected one on a pill, a
// ring around the pill while it has the keyboard focus. The button's text is its label, so
// tests and screen readers find it by what it says.
class RailDestination : public QAbstractButton
{
    Q_OBJECT
public:
    RailDestination(char16_t icon, const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    char16_t m_icon;
    bool m_hovered = false;
};

// A vertical navigation rail with its labels always shown and one destination selected.
// For the keyboard it is one stop in the tab order, the selected destination; the arrow keys,
// Home and End choose another.
class NavigationRail : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationRail(QWidget *parent = nullptr);

    int addDestination(char16_t icon, const QString &label);
    int count() const { return static_cast<int>(m_destinations.size()); }
    RailDestination *destination(int index) const { return m_destinations.value(index); }
    int currentIndex() const;
    // Selects without emitting currentChanged.
    void setCurrentIndex(int index);

Q_SIGNALS:
    // The user chose a destination.
    void currentChanged(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(int index);
    void updateTabStop();

    QVBoxLayout *m_column;
    QButtonGroup *m_group;
    QList<RailDestination *> m_destinations;
};
