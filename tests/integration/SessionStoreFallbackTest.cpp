/*
 * Makes the D-Bus session bus unreachable, then saves, loads and clears a token through the
 * keychain store while a handler collects the log lines. The results are checked after the earlier
 * handler is back, first for what the store remembered and then for what was logged.
 */
#include "testlib/TaskWait.h"

#include <supabase/SessionStore.h>

#include <QTest>

#include <mutex>

namespace {

std::mutex messagesMutex;
// Appended to under the lock while the handler is installed, read without it afterwards.
QStringList messages;

void recordMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const std::lock_guard lock(messagesMutex);
    // The category goes in front of the text, so a line can be checked for its origin, as in
    // "kestrin.supabase ...". A null category becomes an empty string.
    messages.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ')
                    + message);
}

} // namespace

// No credential store answers (no D-Bus session here): the session lives in memory for the
// run, one debug line says so, and nothing is written anywhere else.
class SessionStoreFallbackTest : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        // Set before the application object exists, so no bus connection can be opened with the
        // real address first.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrin-no-bus");
        qunsetenv("DISPLAY");
    }

private Q_SLOTS:
    void fallsBackToMemory()
    {
        const QString token = QStringLiteral("refresh-token-that-must-stay-secret");
        QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        auto store = supabase::makeKeychainSessionStore(QStringLiteral("Kestrin fallback test"),
                                                        QStringLiteral("key"));
        const auto empty = waitForTask(store->load());
        waitForTask(store->save(token));
        const auto loaded = waitForTask(store->load());
        const auto loadedAgain = waitForTask(store->load()); // reading does not use the token up
        // A second save gives the store another occasion to report the fallback; the count of one
        // below shows that it does not repeat itself. The new token begins with the old one, so
        // one search of the log covers both.
        waitForTask(store->save(token + QStringLiteral("-2")));
        qInstallMessageHandler(previous);

        QVERIFY(!empty);
        QCOMPARE(loaded, std::optional<QString>(token));
        QCOMPARE(loadedAgain, std::optional<QString>(token));
        // Memory only: another store object does not see it.
        auto other = supabase::makeKeychainSessionStore(QStringLiteral("Kestrin fallback test"),
                                                        QStringLiteral("key"));
        QVERIFY(!waitForTask(other->load()));

        const QStringList fallbackLines = messages.filter(QStringLiteral("this run only"));
        QCOMPARE(fallbackLines.size(), 1);
        QVERIFY(fallbackLines.first().startsWith(QStringLiteral("kestrin.supabase ")));
        for (const QString &line : std::as_const(messages))
            QVERIFY2(!line.contains(token), qPrintable(line));

        waitForTask(store->clear());
        QVERIFY(!waitForTask(store->load()));
    }
};

QTEST_GUILESS_MAIN(SessionStoreFallbackTest)
#include "SessionStoreFallbackTest.moc"
