#include "gui/widgets/TileList.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<TileRow> page(int first, int count, bool hasMenu = false)
{
    QList<TileRow> rows;
    for (int i = first; i < first + count; ++i)
        rows.append({.key = u"k%1"_s.arg(i),
                     .title = u"Row %1"_s.arg(i),
                     .subtitle = u"sub %1"_s.arg(i),
                     .hasMenu = hasMenu});
    return rows;
}

} // namespace

class TileListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Scrolling to the end asks for exactly one page at a time; a failed page is asked for
    // again on the next scroll; a reload forgets a fetch in flight.
    void pagesAreFetchedAsTheViewScrolls()
    {
        TileList list(u"Members"_s);
        list.setMaximumVisibleRows(5);
        int asked = 0;
        list.tiles()->setFetcher([&asked] { ++asked; });
        list.tiles()->setRows(page(0, 20), true);
        list.resize(400, list.sizeHint().height());
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.height(), 5 * TileDelegate::rowHeight);

        list.scrollToBottom();
        QTRY_COMPARE(asked, 1);
        list.verticalScrollBar()->setValue(0);
        list.scrollToBottom();
        QTest::qWait(20);
        QCOMPARE(asked, 1); // still fetching: no second request
        QVERIFY(!list.tiles()->canFetchMore({}));

        list.tiles()->pageFailed();
        list.verticalScrollBar()->setValue(0);
        list.scrollToBottom();
        QTRY_COMPARE(asked, 2);

        list.tiles()->appendRows(page(20, 20), false);
        QCOMPARE(list.tiles()->rowCount(), 40);
        list.scrollToBottom();
        QTest::qWait(20);
        QCOMPARE(asked, 2); // no further page exists

        list.tiles()->setRows(page(0, 3), true);
        QVERIFY(!list.tiles()->isFetching());
        QCOMPARE(list.sizeHint().height(), 3 * TileDelegate::rowHeight);
        QCOMPARE(list.tiles()->indexOfKey(u"k2"_s), 2);
        QCOMPARE(list.tiles()->indexOfKey(u"k20"_s), -1);
    }

    // Thousands of rows create no widget per row.
    void rowsAreNotWidgets()
    {
        TileList list(u"Fleet"_s);
        const int before = int(list.findChildren<QWidget *>().size());
        list.tiles()->setRows(page(0, 5000, true));
        list.resize(400, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(int(list.findChildren<QWidget *>().size()), before);
    }

    void keyboardActivatesAndOpensMenus_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("hasMenu");
        QTest::addColumn<int>("activations");
        QTest::addColumn<int>("menus");
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 1 << 0;
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << false << 1 << 0;
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << true << 0 << 1;
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true
                                   << 0 << 1;
        QTest::newRow("Menu key, no menu") << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << false << 0 << 0;
    }

    void keyboardActivatesAndOpensMenus()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, hasMenu);
        QFETCH(int, activations);
        QFETCH(int, menus);
        TileList list(u"Cards"_s);
        list.tiles()->setRows(page(0, 3, hasMenu));
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy activated(&list, &TileList::rowActivated);
        QSignalSpy menu(&list, &TileList::menuRequested);
        QVERIFY(list.selectKey(u"k1"_s));
        QTest::keyClick(&list, Qt::Key(key), modifiers);
        QCOMPARE(activated.size(), activations);
        QCOMPARE(menu.size(), menus);
        if (activations)
            QCOMPARE(activated.first().first().toInt(), 1);
        if (menus)
            QCOMPARE(menu.first().first().toInt(), 1);
    }

    // A click on the "⋮" asks for the menu; anywhere else on the row activates it.
    void clicksSplitBetweenRowAndMenu()
    {
        TileList list(u"Roster"_s);
        list.tiles()->setRows(page(0, 2, true));
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy activated(&list, &TileList::rowActivated);
        QSignalSpy menu(&list, &TileList::menuRequested);
        const QRect second = list.visualRect(list.tiles()->index(1));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, TileDelegate::menuRect(second).center());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center() - QPoint(100, 0));
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu.first().first().toInt(), 1);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toInt(), 1);
    }

    // A screen reader hears the list's name, each row's title and its subtitle.
    void rowsAreAccessible()
    {
        TileList list(u"Fleet"_s);
        list.tiles()->setRows(
            {{.key = u"a"_s, .title = u"Lobby kiosk"_s, .subtitle = u"code 1234"_s, .badge = u"Online"_s}});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(view);
        QCOMPARE(view->text(QAccessible::Name), u"Fleet"_s);
        QAccessibleInterface *found = nullptr;
        for (int i = 0; i < view->childCount() && !found; ++i)
            if (view->child(i)->text(QAccessible::Name) == u"Lobby kiosk"_s)
                found = view->child(i);
        QVERIFY(found);
        QCOMPARE(found->text(QAccessible::Description), u"code 1234 · Online"_s);
    }
};

QTEST_MAIN(TileListTest)
#include "TileListTest.moc"
