#include "gui/widgets/TileList.h"
#include "gui/widgets/TilePager.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <memory>
#include <vector>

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

// Opens once the test lets a held read answer. (A signal of its own: QTimer's carries a private
// argument that awaiting it through QCoro passes as a null reference.)
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A read the test answers when it chooses: up to `rows` of the rows 0 … 5, from the one after
// `after`.
struct HeldRead
{
    Json after;
    int rows = 0;
    std::shared_ptr<Gate> answer = std::make_shared<Gate>();
};

Json numberedRow(int number)
{
    return Json{{"id", number}};
}

QCoro::Task<KeysetPage> heldPage(std::shared_ptr<Gate> answer, int first, int rows)
{
    co_await qCoro(answer.get(), &Gate::opened);
    Json page = Json::array();
    for (int number = first; number < std::min(first + rows, 6); ++number)
        page.push_back(numberedRow(number));
    co_return KeysetPage::fromRows(page, rows);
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
    // A reload while the next page is on its way reads that page's rows too, so whichever
    // answer lands first the list keeps every row and asks for no page twice.
    void aReloadCoversTheNextPageOnItsWay_data()
    {
        QTest::addColumn<bool>("nextLandsFirst");
        QTest::newRow("next page first") << true;
        QTest::newRow("reload first") << false;
    }

    void aReloadCoversTheNextPageOnItsWay()
    {
        QFETCH(bool, nextLandsFirst);
        TileList list(u"Members"_s);
        std::vector<HeldRead> reads;
        TilePager pager(
            &list, 3,
            [&reads](Json after, int rows) {
                reads.push_back({after, rows});
                const int first = after.is_null() ? 0 : after.at("id").get<int>() + 1;
                return heldPage(reads.back().answer, first, rows);
            },
            [](const RowMap &row) {
                const QString id = QString::number(row.at("id").get<int>());
                return TileRow{.key = id, .title = u"Row "_s + id};
            });
        const auto answer = [&reads](std::size_t read) {
            const std::shared_ptr<Gate> gate = reads.at(read).answer;
            QTimer::singleShot(0, gate.get(), [gate] { Q_EMIT gate->opened(); });
        };

        pager.reload();
        answer(0);
        QTRY_COMPARE(list.tiles()->rowCount(), 3);
        list.tiles()->fetchMore({});
        QCOMPARE(reads.size(), std::size_t(2));
        QCOMPARE(reads.at(1).rows, 3);
        pager.reload();
        QCOMPARE(reads.size(), std::size_t(3));
        QVERIFY(reads.at(2).after.is_null());
        QCOMPARE(reads.at(2).rows, 6);

        answer(nextLandsFirst ? 1 : 2);
        QTest::qWait(20);
        answer(nextLandsFirst ? 2 : 1);
        QTRY_COMPARE(list.tiles()->rowCount(), 6);
        QTest::qWait(20);
        QCOMPARE(list.tiles()->rowCount(), 6);
        QCOMPARE(list.tiles()->row(5).title, u"Row 5"_s);
        // The view may go on to the page after row 5, never back to one it has.
        for (std::size_t read = 3; read < reads.size(); ++read)
            QCOMPARE(reads.at(read).after.value("id", -1), 5);
        // Every read ends before the pager goes: one held for ever would outlive it.
        for (std::size_t read = 3; read < reads.size(); ++read) {
            answer(read);
            QTest::qWait(10);
        }
    }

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
