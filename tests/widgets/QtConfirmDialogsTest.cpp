/*
 * Asks for confirmation through QtConfirmDialogs and plays the user who answers. confirmChanges()
 * returns a task, the test finds the open dialog among the window's children, reads it and clicks
 * a button, and only then waits for the answer. That order is needed: waiting before the click
 * would leave nobody to press the button. The confirming button must give true and the cancelling
 * one false.
 */
#include "gui/platform/QtConfirmDialogs.h"
#include "testlib/TaskWait.h"
#include "testlib/WidgetFinders.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Searches all descendants of the window and skips hidden dialogs, so one that is closed but not
// yet deleted does not count. Null when none is open, which lets QTRY_VERIFY call it again and
// again until one appears.
QDialog *openDialog(const QWidget &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The comparison's cells, row by row.
QStringList cells(const QWidget *table)
{
    QStringList texts;
    // The table must be laid out by a QGridLayout, as the loops read its rows and columns.
    const auto *grid = qobject_cast<QGridLayout *>(table->layout());
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            // An empty position, or a widget that is not a label, becomes an empty string. The
            // list thus keeps rows × columns entries, and a gap cannot shift the texts after it.
            QLayoutItem *item = grid->itemAtPosition(row, column);
            const auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
            texts.append(label ? label->text() : QString());
        }
    }
    return texts;
}

} // namespace

class QtConfirmDialogsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The changes sit under the question, each field's value now beside the one it would get.
    void changesSideBySide()
    {
        // Declared first and so destroyed last, after the dialogs object that points to it and the
        // task.
        QWidget window;
        window.show();
        QtConfirmDialogs dialogs(&window);
        QCoro::Task<bool> asking = dialogs.confirmChanges(
            u"Program kiosk"_s, u"Program “Bar” with these changes?"_s,
            {{u"Company"_s, u"Demo Venue"_s, u"<b>Bar</b> Co"_s}, {u"Offer body"_s, u"10% off"_s, u"—"_s}},
            u"Cancel"_s, u"Program"_s);
        // Runs the event loop while it waits, since the dialog need not be up when
        // confirmChanges() returns.
        QTRY_VERIFY(openDialog(window));
        QDialog *dialog = openDialog(window);
        const QWidget *table = dialog->findChild<QWidget *>(u"comparison"_s);
        QVERIFY(table);
        // The headings and two changes in three columns make nine texts. The tags around “Bar”
        // must come back as typed.
        QCOMPARE(cells(table),
                 (QStringList{u"Field"_s, u"Now"_s, u"After"_s, u"Company"_s, u"Demo Venue"_s,
                              u"<b>Bar</b> Co"_s, u"Offer body"_s, u"10% off"_s, u"—"_s}));
        // Values are text, never markup.
        for (const QLabel *label : table->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        find::button(dialog, u"Program"_s)->click();
        QCOMPARE(waitForTask(std::move(asking)), true);
    }

    void noChangesShowTheTextAlone()
    {
        QWidget window;
        window.show();
        QtConfirmDialogs dialogs(&window);
        QCoro::Task<bool> asking = dialogs.confirmChanges(u"Program kiosk"_s, u"Nothing changes."_s, {},
                                                          u"Cancel"_s, u"Program"_s);
        QTRY_VERIFY(openDialog(window));
        // Without changes there is no table at all, not one with headings only.
        QVERIFY(!openDialog(window)->findChild<QWidget *>(u"comparison"_s));
        find::button(openDialog(window), u"Cancel"_s)->click();
        QCOMPARE(waitForTask(std::move(asking)), false);
    }
};

QTEST_MAIN(QtConfirmDialogsTest)
#include "QtConfirmDialogsTest.moc"
