#include <supabase/Error.h>
#include <supabase/Json.h>

#include <QTest>

using supabase::Error;
using supabase::Json;

// A response that nests deeper than any real one is refused where it is parsed, as an error
// the caller can show, instead of being copied and printed one stack frame per level.
class ResponseJsonDepthTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray nested(int levels, const QByteArray &inner = {})
    {
        return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
    }

private Q_SLOTS:
    void depthIsCounted_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("tooDeep"); // deeper than 3
        QTest::newRow("three arrays") << nested(3) << false;
        QTest::newRow("four arrays") << nested(4) << true;
        QTest::newRow("objects and arrays") << QByteArray("{\"a\":[{\"b\":[1]}]}") << true;
        QTest::newRow("siblings do not add up") << QByteArray("[[[1]],[[2]],[[3]]]") << false;
        QTest::newRow("brackets in a string") << QByteArray("[\"[[[[[[{{{{\"]") << false;
        QTest::newRow("escaped quote in a string") << QByteArray("[\"\\\"[[[[[\"]") << false;
        QTest::newRow("escaped backslash ends the string") << QByteArray("[\"\\\\\",[[[1]]]]") << true;
        QTest::newRow("unbalanced closers") << QByteArray("]]]]][[[1]]]") << false;
    }

    void depthIsCounted()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, tooDeep);
        QCOMPARE(supabase::nestsDeeperThan(text.toStdString(), 3), tooDeep);
    }

    void deepResponsesAreRefused_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << supabase::maxResponseDepth << true;
        QTest::newRow("one beyond") << supabase::maxResponseDepth + 1 << false;
        QTest::newRow("20 KB of brackets") << 10000 << false;
        QTest::newRow("2 MB of brackets") << 1000000 << false;
    }

    void deepResponsesAreRefused()
    {
        QFETCH(int, levels);
        QFETCH(bool, accepted);
        const QByteArray body = "[{\"pack_json\":" + nested(levels - 2) + "}]";
        try {
            const Json rows = supabase::parseJson(body);
            QVERIFY(accepted);
            QVERIFY(rows.is_array());
        } catch (const Error &error) {
            QVERIFY2(!accepted, qPrintable(error.text()));
            QCOMPARE(error.code(), QStringLiteral("bad_json"));
            QVERIFY(error.text().contains(QString::number(supabase::maxResponseDepth)));
        }
    }

    void deepErrorBodyIsReadAsText()
    {
        // An error body whose message is a deep value: the error keeps the status and shows
        // the start of the body, without reading the value.
        const QByteArray body = "{\"code\":\"X\",\"message\":" + nested(1000000) + "}";
        const Error error = Error::fromResponse(500, body, {});
        QCOMPARE(error.status(), 500);
        QVERIFY(!error.text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ResponseJsonDepthTest)
#include "ResponseJsonDepthTest.moc"
