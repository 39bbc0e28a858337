/*
 * Asks the user a yes-or-no question in a dialog and hands the answer to an awaiting coroutine.
 * Both public methods end in ask, which builds the dialog, opens it and suspends until it
 * finishes; confirmChanges adds a table of old and new values. Only the confirm button gives true;
 * cancelling or closing gives false.
 */
#include "gui/platform/QtConfirmDialogs.h"

#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/Typography.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Field, now, after: one row per change under a heading row.
QWidget *comparison(const QList<kioskconfigdiff::FieldChange> &changes)
{
    // Made without a parent: ask puts it into the dialog's layout, which takes it over, so it is
    // destroyed with the dialog.
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("comparison"));
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    const QStringList headings{QStringLiteral("Field"), QStringLiteral("Now"), QStringLiteral("After")};
    for (int column = 0; column < headings.size(); ++column) {
        QLabel *heading = widgets::plainLabel(headings.at(column));
        heading->setObjectName(QStringLiteral("muted"));
        grid->addWidget(heading, 0, column);
    }
    // Row 0 holds the headings, so the first change lands in row 1 and the third in row 3.
    int row = 1;
    for (const kioskconfigdiff::FieldChange &change : changes) {
        const QStringList cells{change.field, change.now, change.next};
        for (int column = 0; column < cells.size(); ++column) {
            // Values come from the kiosk and the form: shown as text, never as markup.
            QLabel *cell = widgets::plainLabel(cells.at(column));
            cell->setWordWrap(true);
            cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(cell, row, column, Qt::AlignTop);
        }
        ++row;
    }
    // The two value columns share the spare width equally; the field column gets none of it.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return table;
}

// A window-modal dialog of `title`, `text`, an optional `detail` below it and the two buttons;
// true when it was answered with `confirmLabel`.
QCoro::Task<bool> ask(QWidget *parent, QString title, QString text, QWidget *detail, QString cancelLabel,
                      QString confirmLabel)
{
    auto *dialog = new QDialog(parent);
    // The parent owns the dialog and may destroy it during the wait; the guard then turns null.
    QPointer<QDialog> guard(dialog);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    // The comparison table needs more room than a plain question.
    dialog->setMaximumWidth(detail ? 760 : 560);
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
    if (detail)
        column->addWidget(detail);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = controls::makeButton(cancelLabel, controls::ButtonStyle::Text);
    auto *go = controls::makeButton(confirmLabel, controls::ButtonStyle::Filled);
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    column->addLayout(buttons);
    // Enter answers with the focused button, which starts out as the safe one.
    cancel->setFocus();
    // Both buttons, like Escape, end in the finished signal awaited below.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);

    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // open() returns at once and no event is processed before this wait begins, so the answer
    // cannot be missed.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return false;
    // Deletion is deferred so the dialog can finish emitting its signal first.
    dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace

QtConfirmDialogs::QtConfirmDialogs(QWidget *window)
    : m_window(window)
{
}

QWidget *QtConfirmDialogs::parentWindow() const
{
    // Evaluated for each dialog: once the given window is destroyed the pointer is null and the
    // active window steps in. That may be null too, which leaves the dialog without a parent.
    return m_window ? m_window.data() : QApplication::activeWindow();
}

QCoro::Task<bool> QtConfirmDialogs::confirm(QString title, QString text, QString cancelLabel,
                                            QString confirmLabel)
{
    return ask(parentWindow(), std::move(title), std::move(text), nullptr, std::move(cancelLabel),
               std::move(confirmLabel));
}

QCoro::Task<bool> QtConfirmDialogs::confirmChanges(QString title, QString text,
                                                   QList<kioskconfigdiff::FieldChange> changes,
                                                   QString cancelLabel, QString confirmLabel)
{
    // With no changes the detail is null, so a plain, narrower question appears instead of a table
    // of headings alone.
    return ask(parentWindow(), std::move(title), std::move(text),
               changes.isEmpty() ? nullptr : comparison(changes), std::move(cancelLabel),
               std::move(confirmLabel));
}
