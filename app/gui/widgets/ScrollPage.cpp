#include "gui/widgets/ScrollPage.h"

#include <QVBoxLayout>

ScrollPage::ScrollPage(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: its controls are, and it scrolls to the focused one.
    setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(12);
    m_column->setAlignment(Qt::AlignTop);
    content->setMaximumWidth(readableWidth);
    setWidget(content);
}

QVBoxLayout *ScrollPage::fillScreen(QWidget *screen)
{
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new ScrollPage(screen);
    outer->addWidget(page);
    return page->column();
}
