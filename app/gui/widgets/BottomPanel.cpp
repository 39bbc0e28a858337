/*
 * Covers the owner's window with a dimmed child widget and slides a sheet up from its bottom edge.
 * open() sizes the sheet and animates it from closedPosition() to openPosition(); dismiss() sends
 * it back down and lets the end of that slide delete the panel. Contents belong in content()
 * before open(), which measures the sheet and focuses its first usable child.
 */
#include "gui/widgets/BottomPanel.h"

#include "gui/widgets/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int maximumSheetWidth = 640;
constexpr int slideMilliseconds = 200;

QList<QWidget *> focusableChildren(QWidget *root)
{
    QList<QWidget *> found;
    for (QWidget *child : root->findChildren<QWidget *>()) {
        // Visibility is asked relative to the root, so the answer does not depend on the root
        // itself being shown. The bit test also accepts StrongFocus, which includes TabFocus.
        if (child->isVisibleTo(root) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus))
            found.append(child);
    }
    return found;
}

} // namespace

BottomPanel::BottomPanel(QWidget *owner)
    : QWidget(owner->window())
    , m_window(owner->window())
    , m_previousFocus(QApplication::focusWidget())
    , m_sheet(new QFrame(this))
    , m_content(new QVBoxLayout(m_sheet))
    , m_slide(new QPropertyAnimation(m_sheet, "pos", this))
{
    setObjectName(QStringLiteral("bottomPanel"));
    setFocusPolicy(Qt::NoFocus);
    m_sheet->setObjectName(QStringLiteral("bottomPanelSheet"));
    const theme::ColorScheme &colors = theme::current();
    m_sheet->setStyleSheet(
        QStringLiteral("QFrame#bottomPanelSheet { background: %1; border-top-left-radius: 16px;"
                       " border-top-right-radius: 16px; }")
            .arg(colors.surfaceContainerLow.name()));
    m_content->setContentsMargins(16, 16, 16, 16);
    m_content->setSpacing(12);
    m_slide->setDuration(slideMilliseconds);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);

    m_window->installEventFilter(this);
    // The panel is a child of the window, not of the owner, so the owner's end would otherwise
    // leave it behind.
    connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    hide();
}

BottomPanel::~BottomPanel() = default;

int BottomPanel::sheetHeight() const
{
    // At most nine tenths of the window: at a height of 800 a sheet asking for 900 gets 720.
    return std::min(m_sheet->sizeHint().height(), height() * 9 / 10);
}

QPoint BottomPanel::openPosition() const
{
    // In a window of 1200 by 800 a sheet of 640 by 300 opens at (280, 500); closed it sits at
    // (280, 800), just below the edge.
    return {(width() - m_sheet->width()) / 2, height() - m_sheet->height()};
}

QPoint BottomPanel::closedPosition() const
{
    return {(width() - m_sheet->width()) / 2, height()};
}

void BottomPanel::placeSheet()
{
    setGeometry(m_window->rect());
    m_sheet->resize(std::min(width(), maximumSheetWidth), sheetHeight());
    if (m_slide->state() == QAbstractAnimation::Running)
        m_slide->stop();
    m_sheet->move(m_closing ? closedPosition() : openPosition());
}

void BottomPanel::open()
{
    // The panel's size comes first: the sheet's size is limited by it, and both slide positions
    // are computed from the two sizes.
    setGeometry(m_window->rect());
    m_sheet->resize(std::min(width(), maximumSheetWidth), sheetHeight());
    show();
    raise();
    m_slide->setStartValue(closedPosition());
    m_slide->setEndValue(openPosition());
    m_sheet->move(closedPosition());
    m_slide->start();
    const QList<QWidget *> focusable = focusableChildren(m_sheet);
    if (!focusable.isEmpty())
        focusable.first()->setFocus(Qt::PopupFocusReason);
}

bool BottomPanel::isOpenIn(const QWidget *window)
{
    if (!window)
        return false;
    const QList<BottomPanel *> panels = window->findChildren<BottomPanel *>(Qt::FindDirectChildrenOnly);
    return std::any_of(panels.begin(), panels.end(),
                       [](const BottomPanel *panel) { return panel->isVisible() && !panel->isClosing(); });
}

bool BottomPanel::dismiss()
{
    if (m_closing)
        return false;
    // Set before closed() is emitted, so that a second call, even from a slot of that signal,
    // returns false and the signal goes out once.
    m_closing = true;
    setEnabled(false);
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    Q_EMIT closed();
    m_slide->stop();
    // Starts where the sheet is now, so that a dismissal during the opening slide does not make it
    // jump.
    m_slide->setStartValue(m_sheet->pos());
    m_slide->setEndValue(closedPosition());
    connect(m_slide, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    m_slide->start();
    return true;
}

bool BottomPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && isVisible())
        placeSheet();
    return QWidget::eventFilter(watched, event);
}

void BottomPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void BottomPanel::mousePressEvent(QMouseEvent *event)
{
    if (!m_sheet->geometry().contains(event->position().toPoint()))
        dismiss();
    // Accepted on the sheet as well, so that the press does not travel on to the window behind.
    event->accept();
}

void BottomPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomPanel::focusNextPrevChild(bool next)
{
    const QList<QWidget *> focusable = focusableChildren(m_sheet);
    if (focusable.isEmpty())
        return true;
    qsizetype index = focusable.indexOf(QApplication::focusWidget());
    // Wraps at both ends: with three widgets, forward from index 2 gives 3 % 3 = 0, and back from
    // 0 gives (0 + 2) % 3 = 2. When the focus is on none of them, the first one gets it.
    index = index < 0 ? 0 : (index + (next ? 1 : focusable.size() - 1)) % focusable.size();
    focusable[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
