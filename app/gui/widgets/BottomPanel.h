#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QPropertyAnimation;
class QVBoxLayout;

// A modal panel that rises from the bottom edge of the window over everything in it. It
// closes when its owner calls dismiss() (a button in it has finished its work) or when the user
// dismisses it with Escape or a click on the dimmed area above it; then it emits closed(),
// gives the focus back and deletes itself. It also goes when `owner` goes.
class BottomPanel : public QWidget
{
    Q_OBJECT
public:
    // `owner` is the widget the panel belongs to (a screen); the panel covers owner->window().
    explicit BottomPanel(QWidget *owner);
    ~BottomPanel() override;

    // Where the panel's contents go; it keeps a margin of 16 logical pixels.
    QVBoxLayout *content() const { return m_content; }

    void open();
    bool dismiss();
    bool isClosing() const { return m_closing; }
    // Whether a panel is open (and not on its way out) over `window`.
    static bool isOpenIn(const QWidget *window);

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab stay inside the panel while it is open.
    bool focusNextPrevChild(bool next) override;

private:
    int sheetHeight() const;
    QPoint openPosition() const;
    QPoint closedPosition() const;
    void placeSheet();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_previousFocus;
    QFrame *m_sheet;
    QVBoxLayout *m_content;
    QPropertyAnimation *m_slide;
    bool m_closing = false;
};
