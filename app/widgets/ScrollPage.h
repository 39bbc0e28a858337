#pragma once

#include <QScrollArea>

class QVBoxLayout;

// A page that scrolls as one column: every screen of the console is built on one.
class ScrollPage : public QScrollArea
{
    Q_OBJECT
public:
    explicit ScrollPage(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }

private:
    QVBoxLayout *m_column;
};
