/*
 * Checks how form values become a kiosk configuration document, down to the exact bytes of its
 * JSON. The form cases start from defaultForm(), change a few fields and go through
 * KioskForm::_buildConfig with a fixed clock and a fixed random draw, so that ids and times are
 * predictable. Results are compared as encoded text, as parsed JSON or through the getters of the
 * offer. Other cases call KioskOffer or the KioskConfig constructor directly, for inputs the form
 * does not offer. The cases share no state and can run in any order.
 */
#include "core/models/KioskConfig.h"
#include "core/models/KioskForm.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// 2024-06-10T06:13:20Z, the build time of the reference document.
const KioskInstant buildTime{1718000000000000us};

// Replaces the clock and the random source with constants. The default draw 0x3fa2c1 is what gives
// the reference offer id its ending _3fa2c1.
KioskForm::Environment fixedEnvironment(KioskInstant now = buildTime, quint32 draw = 0x3fa2c1)
{
    return {[now] { return now; }, [draw] { return draw; }};
}

// The form as it opens.
KioskFormValues defaultForm()
{
    // Fields not set here keep the defaults of KioskFormValues. The reference document depends on
    // them too: mode comes out as send_only, card_kind as company, and email and website are
    // absent.
    KioskFormValues values;
    values.displayName = QStringLiteral("Front Desk");
    values.company = QStringLiteral("Demo Venue");
    values.phone = QStringLiteral("+15555550100");
    values.purposeGate = QStringLiteral("Do you want to request a table?");
    values.guestQuestion = QStringLiteral("Want email updates?");
    values.offerBody = QStringLiteral("10% off — code WYL10");
    values.expiresDays = QStringLiteral("90");
    return values;
}

// A refusal ends the whole test program through qFatal: QVERIFY leaves a function with a plain
// return, so it cannot be used where a value must be returned. Cases that expect a refusal call
// _buildConfig themselves.
KioskConfig build(const KioskFormValues &values,
                  const KioskForm::Environment &environment = fixedEnvironment())
{
    KioskForm::Result result = KioskForm::_buildConfig(values, environment);
    if (auto *refusal = std::get_if<QString>(&result))
        qFatal("unexpected refusal: %s", qPrintable(*refusal));
    return std::get<KioskConfig>(std::move(result));
}

// Parses the encoded text instead of calling toJson(), so that the encoder is covered as well.
supabase::Json decoded(const KioskConfig &config)
{
    return supabase::Json::parse(config.encodeJson().toStdString());
}

} // namespace

class KioskConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultFormMatchesReferenceDocumentByteForByte()
    {
        // The comparison includes key order, two-space indentation and the absence of a final
        // newline; changing any of them fails here. The expiry is the build time plus 90 days:
        // 1718000000000 + 90 * 86400000 = 1725776000000.
        const QByteArray expected = R"({
  "kiosk_id": "usb_1718000000000",
  "mode": "send_only",
  "card_id": "venue",
  "profile": {
    "display_name": "Front Desk",
    "company_name": "Demo Venue",
    "phone": "+15555550100"
  },
  "offer": {
    "offer_id": "off_1718000000000_3fa2c1",
    "body": "10% off — code WYL10",
    "expires_at_ms": 1725776000000,
    "allow_reshare": false,
    "created_at_ms": 1718000000000
  },
  "purpose": {
    "prompt": "Do you want to request a table?",
    "yes_label": "Yes",
    "no_label": "No"
  },
  "requests": [
    {
      "id": "q1",
      "kind": "question",
      "prompt": "Want email updates?",
      "required": false,
      "requested_fields": [
        "display_name",
        "email"
      ],
      "bin": "mailing"
    }
  ],
  "broadcast": false,
  "card_kind": "company"
})";
        QCOMPARE(build(defaultForm()).encodeJson().toUtf8(), expected);
    }

    void blankFieldsLeaveTheirKeysOut()
    {
        KioskFormValues values = defaultForm();
        values.displayName = QStringLiteral("  ");
        values.company.clear();
        values.phone = QStringLiteral("\t ");
        values.email = QStringLiteral(" ");
        values.website.clear();
        values.offerBody = QStringLiteral("   ");
        // A negative count is a valid number of days, but with a blank offer body there is no
        // offer to expire, so it leaves no trace in the document.
        values.expiresDays = QStringLiteral("-5");
        values.purposeGate = QStringLiteral(" ");
        values.guestQuestion = QStringLiteral("\n");
        values.mode = QStringLiteral("send_receive");
        values.cardKind = QStringLiteral("event");

        // The offer, purpose and requests keys vanish altogether, while profile stays as an empty
        // object. card_id remains venue although the card kind is now event.
        const QByteArray expected = R"({
  "kiosk_id": "usb_1718000000000",
  "mode": "send_receive",
  "card_id": "venue",
  "profile": {},
  "broadcast": false,
  "card_kind": "event"
})";
        QCOMPARE(build(values).encodeJson().toUtf8(), expected);
    }

    void profileMembersAreTrimmed()
    {
        KioskFormValues values = defaultForm();
        values.displayName = QStringLiteral("  Front Desk ");
        values.phone = QStringLiteral("  +1 555 0100  ");
        values.email = QStringLiteral(" desk@venue.test ");
        values.website = QStringLiteral(" https://venue.test");
        // dump() writes the members in their stored order, so the comparison fixes the order as
        // well as the values: display_name comes before company_name, which is not alphabetical.
        // Only the ends are trimmed; the spaces inside the phone number stay.
        const supabase::Json profile = decoded(build(values))["profile"];
        const std::string expected = R"({"display_name":"Front Desk","company_name":"Demo Venue",)"
                                     R"("phone":"+1 555 0100","email":"desk@venue.test",)"
                                     R"("website":"https://venue.test"})";
        QCOMPARE(profile.dump(), expected);
    }

    void stringsAreEscapedOnlyWhereJsonRequires()
    {
        KioskFormValues values = defaultForm();
        // The quotes, the line break and the backslash need escaping. The dash, the accented
        // letter, the emoji and the slash must pass through as they are, and the outer spaces must
        // go.
        values.offerBody = QStringLiteral(" Say \"hi\"\nthen C:\\path — café 🎉 /ok ");
        const QString text = build(values).encodeJson();
        const QString expected
            = QStringLiteral("\"body\": \"Say \\\"hi\\\"\\nthen C:\\\\path — café 🎉 /ok\",");
        QVERIFY2(text.contains(expected), qPrintable(text));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        // Any JSON reader gets the text back unchanged.
        QCOMPARE(
            QJsonDocument::fromJson(text.toUtf8())[QLatin1String("offer")][QLatin1String("body")].toString(),
            values.offerBody.trimmed());
    }

    void offerIdCarriesTheDrawInLowerCaseHex_data()
    {
        // Qt Test calls the _data function first and then runs the function of the same name once
        // for each row, which QFETCH reads by column name.
        QTest::addColumn<quint32>("draw");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("zero") << 0u << QStringLiteral("_0");
        QTest::newRow("4095") << 4095u << QStringLiteral("_fff");
        QTest::newRow("no leading zeros") << 0x00ab12u << QStringLiteral("_ab12");
        // The limit itself is exclusive, so the largest draw is one below it.
        QTest::newRow("largest") << KioskOffer::drawLimit - 1 << QStringLiteral("_fffffe");
    }

    void offerIdCarriesTheDrawInLowerCaseHex()
    {
        QFETCH(quint32, draw);
        QFETCH(QString, suffix);
        // The offer is copied because the configuration it comes from is a temporary.
        // Dereferencing without a check relies on the default form having an offer body.
        const KioskOffer offer = *build(defaultForm(), fixedEnvironment(buildTime, draw)).offer();
        QCOMPARE(offer.offerId(), QStringLiteral("off_1718000000000") + suffix);
    }

    void offerReadsTheClockOnceAndFloorsToMilliseconds()
    {
        // Counts the calls, since a second reading could fall in a later millisecond and make the
        // creation time disagree with the time inside the offer id.
        int readings = 0;
        const KioskOffer::Clock clock = [&readings] {
            ++readings;
            return KioskInstant{1718000000123999us};
        };
        // The expiry is passed as an instant before 1970 to tell the two ways of rounding apart:
        // -1500 µs is -1.5 ms, which floors to -2 but would truncate to -1.
        const KioskOffer offer = KioskOffer::create(QStringLiteral("  Free coffee "), KioskInstant{-1500us},
                                                    clock, [] { return 7u; });
        QCOMPARE(readings, 1);
        QCOMPARE(offer.createdAtMs(), 1718000000123);
        QCOMPARE(offer.offerId(), QStringLiteral("off_1718000000123_7"));
        QCOMPARE(offer.body(), QStringLiteral("Free coffee"));
        QCOMPARE(offer.expiresAtMs(), -2); // floor, not truncation towards zero
        QCOMPARE(offer.allowReshare(), false);
    }

    void uniformDrawStaysBelowTheLimit()
    {
        quint32 largest = 0;
        for (int index = 0; index < 20000; ++index)
            largest = std::max(largest, KioskOffer::uniformDraw());
        QVERIFY(largest < KioskOffer::drawLimit);
        // 20,000 draws from 16.7 million values: the largest lies in the top tenth unless the
        // source is badly skewed (chance of failing by accident: about 1e-915).
        QVERIFY(largest > KioskOffer::drawLimit / 10 * 9);
    }

    void daysOfValidity_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("days");
        // Text that is not a whole number falls back to 90 days. This includes 30d, whose leading
        // digits are not used.
        QTest::newRow("empty") << QString() << qint64(90);
        QTest::newRow("letters") << QStringLiteral("soon") << qint64(90);
        QTest::newRow("fraction") << QStringLiteral("7.5") << qint64(90);
        QTest::newRow("sign only") << QStringLiteral("-") << qint64(90);
        QTest::newRow("digits then letters") << QStringLiteral("30d") << qint64(90);
        QTest::newRow("spaces around") << QStringLiteral("  30 ") << qint64(30);
        QTest::newRow("plus sign") << QStringLiteral("+14") << qint64(14);
        QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
        QTest::newRow("minus one") << QStringLiteral("-1") << qint64(-1);
        // The limits themselves are accepted. 100000000 days are 8.64e18 µs, which still fits a
        // signed 64-bit count with the build time added.
        QTest::newRow("largest accepted") << QStringLiteral("100000000") << qint64(100000000);
        QTest::newRow("most negative accepted") << QStringLiteral("-100000000") << qint64(-100000000);
    }

    void daysOfValidity()
    {
        QFETCH(QString, text);
        QFETCH(qint64, days);
        KioskFormValues values = defaultForm();
        values.expiresDays = text;
        const KioskOffer offer = *build(values).offer();
        // Compares the distance between the two times, so the row does not depend on the build
        // time. For 30 days it is 30 * 86400000 = 2592000000 ms.
        QCOMPARE(offer.expiresAtMs() - offer.createdAtMs(), days * 86400000);
    }

    void dayCountsOutOfRangeAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("just above") << QStringLiteral("100000001");
        QTest::newRow("just below") << QStringLiteral("-100000001");
        // The first whole number of days whose microseconds exceed a signed 64-bit integer:
        // 106751992 * 86400000000 is about 9.2233721e18, just over the maximum of about
        // 9.2233720e18.
        QTest::newRow("microseconds would overflow") << QStringLiteral("106751992");
        // Too long for a 64-bit integer, yet still a number, so it must be refused and not fall
        // back to 90 like unreadable text.
        QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999999");
    }

    void dayCountsOutOfRangeAreRefused()
    {
        QFETCH(QString, text);
        KioskFormValues values = defaultForm();
        values.expiresDays = text;
        const KioskForm::Result result = KioskForm::_buildConfig(values, fixedEnvironment());
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(std::get<QString>(result),
                 QStringLiteral("Expires (days) must be between -100000000 and 100000000."));

        // Without an offer the days are not looked at.
        values.offerBody.clear();
        // The day text is still out of range here; only the cleared offer body turns the refusal
        // into a configuration.
        QVERIFY(std::holds_alternative<KioskConfig>(KioskForm::_buildConfig(values, fixedEnvironment())));
    }

    void kioskIdIsTheSelectionOrTheBuildTime()
    {
        KioskFormValues values = defaultForm();
        values.selectedKioskId = QStringLiteral("5f0c2d9e-0000-4000-8000-000000000001");
        QCOMPARE(build(values).kioskId(), *values.selectedKioskId);

        values.selectedKioskId.reset();
        // 999 µs later but in the same millisecond, so the id derived from the time is the same.
        const auto sameMillisecond = fixedEnvironment(KioskInstant{1718000000000999us});
        QCOMPARE(build(values, sameMillisecond).kioskId(), QStringLiteral("usb_1718000000000"));
        QCOMPARE(build(values, fixedEnvironment()).kioskId(), QStringLiteral("usb_1718000000000"));
    }

    void onlyTheFirstThreeRequestsAreWritten()
    {
        QList<KioskRequest> requests;
        for (int index = 1; index <= 5; ++index)
            requests.append(KioskRequest(QStringLiteral("Question %1").arg(index)));
        // Built without the form, whose values hold a single guest question, to get more requests
        // than the document may carry.
        const KioskConfig config(QStringLiteral("k"), QStringLiteral("send_only"), KioskProfile(),
                                 std::nullopt, std::nullopt, requests, QStringLiteral("company"));
        const supabase::Json json = config.toJson();
        QCOMPARE(json["requests"].size(), std::size_t(3));
        QCOMPARE(json["requests"][2]["prompt"].get<std::string>(), std::string("Question 3"));
    }
};

// The guiless main needs no display. The moc output is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(KioskConfigTest)
#include "KioskConfigTest.moc"
