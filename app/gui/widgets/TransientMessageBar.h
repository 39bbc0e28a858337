#pragma once

#include <QFrame>
#include <QPointer>

#include <chrono>

class QLabel;
class QTimer;

// A short message that floats over the bottom of its host widget for a few seconds, then
// disappears by itself. A new message replaces the one showing. Clicking it dismisses it.
class TransientMessageBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};

    // The bar places itself over `host` and follows its size.
    explicit TransientMessageBar(QWidget *host);

    void showMessage(const QString &text, std::chrono::milliseconds duration = defaultDuration);
    void dismiss();

    // The message on display, empty when none is.
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_host;
    QLabel *m_label;
    QTimer *m_timer;
};
