/*
 * Sets up a frameless scroll area whose content follows the viewport's width and stacks its
 * widgets from the top, leaving spare height below them.
 */
#include "widgets/ScrollPage.h"

#include <QVBoxLayout>

ScrollPage::ScrollPage(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(12);
    m_column->setAlignment(Qt::AlignTop);
    setWidget(content);
}
