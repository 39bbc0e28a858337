/*
 * Checks that decodeUtf8() turns valid UTF-8 into text and refuses a whole input that has any
 * invalid sequence. Each row pairs bytes with the expected text, where a null QString stands for a
 * refusal.
 */
#include "core/formats/TextDecoding.h"
#include "testlib/TaskWait.h"

#include <QCoroTask>
#include <QTest>

using namespace Qt::StringLiterals;

class TextDecodingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
};

void TextDecodingTest::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // null: not UTF-8
    // The expected text is empty but not null, which keeps a valid empty input apart from a
    // refusal.
    QTest::newRow("empty") << QByteArray() << u""_s;
    QTest::newRow("ascii") << QByteArray("a,b\r\n") << u"a,b\r\n"_s;
    QTest::newRow("multi-byte") << QByteArray("Zo\xC3\xAB \xE6\x9D\xB1 \xF0\x9F\x98\x80") << u"Zoë 東 😀"_s;
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFname") << u"name"_s;
    QTest::newRow("Latin-1 byte") << QByteArray("Zo\xEB") << QString();
    QTest::newRow("cut-off sequence at the end") << QByteArray("ab\xE6\x9D") << QString();
    // C0 AF would spell "/" in two bytes instead of one, a form UTF-8 forbids.
    QTest::newRow("overlong form") << QByteArray("\xC0\xAF") << QString();
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QString();

    // Inputs larger than one decoding slice: sequences across the slice boundary stay whole,
    // a byte-order mark inside the text is a character, and a bad byte late on still counts.
    const QByteArray padding(256 * 1024 - 1, 'x');
    // The padding is one byte short of 256 KiB, so E6 is the last byte of that block and 9D B1
    // fall into the next.
    QTest::newRow("sequence across slices") << padding + "\xE6\x9D\xB1"
            + padding << QString::fromLatin1(padding) + u"東"_s + QString::fromLatin1(padding);
    QTest::newRow("mark inside the text kept")
        << QByteArray(256 * 1024, 'y') + "\xEF\xBB\xBF" << QString(256 * 1024, u'y') + QChar(0xFEFF);
    QTest::newRow("bad byte in a later slice") << padding + padding + "\xFF" << QString();
}

void TextDecodingTest::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::optional<QString> decoded = waitForTask(decodeUtf8(bytes));
    // Comparing presence first makes a wrong refusal fail here instead of being skipped by the
    // check below.
    QCOMPARE(decoded.has_value(), !text.isNull());
    if (decoded)
        QCOMPARE(*decoded, text);
}

QTEST_GUILESS_MAIN(TextDecodingTest)
#include "TextDecodingTest.moc"
