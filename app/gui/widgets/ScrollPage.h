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

    // Fills `screen` edge to edge with a new page and returns the page's column.
    static QVBoxLayout *fillScreen(QWidget *screen);

    // On wide windows the column keeps a readable width instead of stretching across.
    static constexpr int readableWidth = 960;

private:
    QVBoxLayout *m_column;
};
