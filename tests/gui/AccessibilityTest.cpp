#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/EmployeeSeatScreen.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/screens/TopBar.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"
#include "gui/widgets/NavigationRail.h"
#include "testlib/LocalBackend.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace {

// What a screen reader says for the widget.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
}

// An icon font's glyph is no name: it sits in the private use area.
bool saysSomething(const QString &name)
{
    return std::any_of(name.begin(), name.end(),
                       [](QChar c) { return c.category() != QChar::Other_PrivateUse && !c.isSpace(); });
}

// A control the user operates. Parts of another control (a combo box's editor, a spin box's
// field, a view's header or scroll bars) are reached through that control.
bool isInteractive(QWidget *widget)
{
    if (qobject_cast<QScrollBar *>(widget) || qobject_cast<QHeaderView *>(widget))
        return false;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (qobject_cast<QComboBox *>(parent) || qobject_cast<QAbstractSpinBox *>(parent)
            || qobject_cast<QAbstractItemView *>(parent))
            return false;
    return qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
        || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
        || qobject_cast<QAbstractSlider *>(widget) || qobject_cast<QPlainTextEdit *>(widget)
        || qobject_cast<QTextEdit *>(widget) || qobject_cast<QAbstractItemView *>(widget)
        || (widget->focusPolicy() & Qt::TabFocus);
}

QString describe(QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += u'#' + widget->objectName();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text += u" \"" + button->text() + u'"';
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (!parent->objectName().isEmpty() && parent->objectName() != u"qt_scrollarea_viewport"_s) {
            text += u" in " + parent->objectName();
            break;
        }
    return text;
}

// Runs the event loop until the widgets under `root` have stopped coming and going for a
// while: lists have been filled from the backend.
void settle(QWidget *root)
{
    qsizetype count = -1;
    int quietRounds = 0;
    for (int round = 0; round < 100 && quietRounds < 5; ++round) {
        QTest::qWait(100);
        const qsizetype now = root->findChildren<QWidget *>().size();
        quietRounds = now == count ? quietRounds + 1 : 0;
        count = now;
    }
}

// The region of the console a widget belongs to, in reading order.
enum class Region { TopBar, Rail, Screen, Elsewhere };

} // namespace

// Every screen as screen-reader and keyboard users meet it, on the demo data: each control has
// a name to announce, and Tab walks through the controls in reading order — the top bar left to
// right, the rail as one stop, then the tab's screen top to bottom and left to right.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<TestContext> m_owner;

    static void addTabRows()
    {
        QTest::addColumn<int>("tab");
        for (const TabInfo &info : kestrinTabs())
            QTest::newRow(qPrintable(info.label)) << static_cast<int>(info.tab);
    }

    // The shell of the demo owner on `tab`, loaded, in an active window.
    std::unique_ptr<QMainWindow> openConsole(KestrinTab tab, ShellScreen **shell)
    {
        auto window = std::make_unique<QMainWindow>();
        *shell = new ShellScreen(**m_owner);
        window->setCentralWidget(*shell);
        window->resize(KestrinApp::windowSize);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        (*shell)->selectTab(tab);
        settle(window.get());
        return window;
    }

    static QStringList unnamedControls(QWidget *root)
    {
        QStringList unnamed;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if (widget->isVisibleTo(root->window()) && isInteractive(widget)
                && !saysSomething(accessibleName(widget)))
                unnamed.append(describe(widget));
        }
        return unnamed;
    }

private Q_SLOTS:
    void initTestCase()
    {
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
        m_owner = TestContext::forBackend(*m_backend);
        QVERIFY(m_owner->signIn(u"owner@kestrin.demo"_s, u"kestrin-demo"_s));
        QVERIFY(m_owner->context->org->isAdmin());
    }

    void everyControlOfTheConsoleHasAName_data() { addTabRows(); }
    void everyControlOfTheConsoleHasAName()
    {
        QFETCH(int, tab);
        ShellScreen *shell = nullptr;
        const auto window = openConsole(static_cast<KestrinTab>(tab), &shell);
        QVERIFY(window);
        QVERIFY(!shell->showsSeatPage());
        // The demo owner belongs to two organisations: the switcher is there too.
        QVERIFY(shell->findChild<QComboBox *>(u"orgSwitcher"_s)->isVisible());
        const QStringList unnamed = unnamedControls(window.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(u"without a name: "_s + unnamed.join(u"; "_s)));
    }

    void everyControlOfTheOtherScreensHasAName_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("sign-in") << u"sign-in"_s;
        QTest::newRow("sign-in with a code sent") << u"code"_s;
        QTest::newRow("seat page") << u"seat"_s;
    }
    void everyControlOfTheOtherScreensHasAName()
    {
        QFETCH(QString, screen);
        QMainWindow window;
        std::unique_ptr<TestContext> test;
        if (screen == u"seat"_s) {
            test = TestContext::forNewMember(*m_backend, u"employee"_s);
            QVERIFY(test->signIn());
            window.setCentralWidget(new ShellScreen(**test));
        } else {
            test = TestContext::forBackend(*m_backend);
            auto *signIn = new SignInScreen(**test);
            window.setCentralWidget(signIn);
            if (screen == u"code"_s) {
                // The code field appears once a code has been sent.
                const QString email = LocalBackend::uniqueEmail(u"named"_s);
                m_backend->createUser(email);
                find::field(signIn, u"Email"_s)->setText(email);
                find::button(signIn, u"Email me a code"_s)->click();
                QTRY_VERIFY(find::field(signIn, u"One-time code"_s)->isVisibleTo(&window));
            }
        }
        window.resize(KestrinApp::windowSize);
        window.show();
        settle(&window);
        const QStringList unnamed = unnamedControls(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(u"without a name: "_s + unnamed.join(u"; "_s)));
    }

    void tabFollowsReadingOrder_data() { addTabRows(); }
    void tabFollowsReadingOrder()
    {
        QFETCH(int, tab);
        ShellScreen *shell = nullptr;
        const auto window = openConsole(static_cast<KestrinTab>(tab), &shell);
        QVERIFY(window);
        // The console's bar (the seat page has one of its own): the one holding the switcher.
        QWidget *first = shell->findChild<QComboBox *>(u"orgSwitcher"_s);
        TopBar *topBar = nullptr;
        for (QWidget *parent = first->parentWidget(); parent && !topBar; parent = parent->parentWidget())
            topBar = qobject_cast<TopBar *>(parent);
        QVERIFY(topBar);
        auto *rail = shell->findChild<NavigationRail *>();
        QWidget *screen = shell->tabScreen();
        const auto regionOf = [&](QWidget *widget) {
            if (topBar->isAncestorOf(widget))
                return Region::TopBar;
            if (rail->isAncestorOf(widget))
                return Region::Rail;
            if (screen->isAncestorOf(widget))
                return Region::Screen;
            return Region::Elsewhere;
        };

        // From the first control of the top bar, Tab until the focus comes round again.
        first->setFocus(Qt::TabFocusReason);
        QList<QWidget *> visited{first};
        for (int press = 0; press < 300; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            if (now == first)
                break;
            QVERIFY2(!visited.contains(now), qPrintable(u"Tab came back to "_s + describe(now)));
            visited.append(now);
        }
        QCOMPARE(QApplication::focusWidget(), first);

        QStringList order;
        for (QWidget *widget : std::as_const(visited))
            order.append(describe(widget));
        const QString walked = order.join(u" → "_s);
        // The rail is one stop: its selected destination.
        QList<QWidget *> railStops;
        std::copy_if(visited.begin(), visited.end(), std::back_inserter(railStops),
                     [&](QWidget *widget) { return regionOf(widget) == Region::Rail; });
        QVERIFY2(railStops == QList<QWidget *>{rail->destination(tab)}, qPrintable(walked));

        for (qsizetype i = 1; i < visited.size(); ++i) {
            QWidget *before = visited[i - 1];
            QWidget *after = visited[i];
            const Region from = regionOf(before);
            const Region to = regionOf(after);
            QVERIFY2(to != Region::Elsewhere,
                     qPrintable(describe(after) + u" is outside the console: "_s + walked));
            QVERIFY2(to >= from, qPrintable(u"back to an earlier part: "_s + walked));
            if (to != from || to == Region::Rail)
                continue;
            // Within a part: the next control is on a later line, or on the same line further
            // right, or inside the control before it.
            QWidget *part = to == Region::TopBar ? static_cast<QWidget *>(topBar) : screen;
            const QRect a(before->mapTo(part, QPoint()), before->size());
            const QRect b(after->mapTo(part, QPoint()), after->size());
            const int slack = 2;
            const bool laterLine = b.top() >= a.bottom() - slack;
            const bool sameLineRight
                = b.top() < a.bottom() && a.top() < b.bottom() && b.left() >= a.right() - slack;
            QVERIFY2(laterLine || sameLineRight || before->isAncestorOf(after),
                     qPrintable(describe(before) + u" before "_s + describe(after) + u": "_s + walked));
        }
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
