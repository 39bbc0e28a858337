#include "gui/platform/QtConfirmDialogs.h"

#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Typography.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QtConfirmDialogs::QtConfirmDialogs(QWidget *window)
    : m_window(window)
{
}

QCoro::Task<bool> QtConfirmDialogs::confirm(QString title, QString text, QString cancelLabel,
                                            QString confirmLabel)
{
    auto *dialog = new QDialog(m_window ? m_window.data() : QApplication::activeWindow());
    QPointer<QDialog> guard(dialog);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(560);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *heading = new QLabel(title);
    heading->setFont(typography::bodyFont(22));
    // The text names whom it is about (an e-mail address from the roster).
    QLabel *body = widgets::plainLabel(text);
    body->setObjectName(QStringLiteral("muted"));
    body->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(body);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = controls::makeButton(cancelLabel, controls::ButtonStyle::Text);
    auto *go = controls::makeButton(confirmLabel, controls::ButtonStyle::Filled);
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    column->addLayout(buttons);
    // Enter answers with the focused button, which starts out as the safe one.
    cancel->setFocus();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);

    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return false;
    dialog->deleteLater();
    co_return result == QDialog::Accepted;
}
