/*
 * Plants kiosk rows in the shared backend, claims them over HTTP as a member, then reads the
 * holder back with SQL, so a test checks both the answer and what was stored. The budget tests
 * create organisations of their own, because misses are counted per organisation and the database
 * is shared. The first test covers the other half: the codes the backend makes up when a kiosk row
 * arrives without one.
 */
#include "BackendTestHelpers.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace backendtest;

// Claim codes cannot be swept: new kiosks get long random codes, and an organisation's failed
// claims are budgeted.
class ClaimBudgetTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

    LocalBackend::Response claim(const Member &member, const QString &org, const QString &code) const
    {
        return m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_claim_kiosk"),
                                 body(Json{{"p_claim_code", code.toStdString()},
                                           {"p_org", org.toStdString()},
                                           {"p_label", "Swept"}}),
                                 member.token);
    }
    // The milliseconds keep codes from colliding with those of earlier calls; two calls with one
    // prefix in the same millisecond would clash, so each caller here has its own prefix.
    QString waitingKiosk(const QString &prefix)
    {
        QString code = prefix + QString::number(QDateTime::currentMSecsSinceEpoch());
        m_backend.insert(QStringLiteral("biz_kiosks"), Json{{"claim_code", code.toStdString()}});
        return code;
    }
    // An unclaimed kiosk reads as the word none instead of a null.
    QString holder(const QString &code)
    {
        return m_backend.sql(QStringLiteral("select coalesce(org_id::text, 'none') from public.biz_kiosks "
                                            "where claim_code = '%1'")
                                 .arg(code));
    }

private Q_SLOTS:
    // A kiosk that registers without a code gets eight characters from an alphabet without
    // look-alikes, different each time.
    void newCodesAreLongAndRandom()
    {
        const QRegularExpression shape(QStringLiteral("^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$"));
        QSet<QString> codes;
        for (int i = 0; i < 20; ++i) {
            // The empty object leaves the code to the backend, and the Prefer header makes the
            // answer carry the new row.
            const auto response
                = m_backend.request("POST", QStringLiteral("/rest/v1/biz_kiosks?select=claim_code"),
                                    body(Json::object()), m_backend.serviceKey(),
                                    {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
            QCOMPARE(response.status, 201);
            const QString code = text(response.json()[0], "claim_code");
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
            codes.insert(code);
        }
        QCOMPARE(codes.size(), 20);
    }

    // Ten misses within an hour use up an organisation's budget: then even a right code is
    // refused, until the misses are an hour old. Other organisations keep theirs.
    void failedClaimsAreBudgeted()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Sweeper"));
        const QString otherOrg = m_backend.createOrg(QStringLiteral("Honest"));
        const Member sweeper
            = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("claim-sweeper"));
        const Member honest
            = makeMember(m_backend, otherOrg, QStringLiteral("admin"), QStringLiteral("claim-honest"));
        const QString waiting = waitingKiosk(QStringLiteral("SWEEP-"));

        // Sends SWEEP-0000 to SWEEP-0009. The waiting code has a full millisecond count after the
        // prefix, so none of these can hit it.
        for (int i = 0; i < 10; ++i) {
            const auto miss = claim(sweeper, org, QStringLiteral("SWEEP-%1").arg(i, 4, 10, QLatin1Char('0')));
            QCOMPARE(miss.status, 400);
            QCOMPARE(text(miss.json(), "message"), QStringLiteral("No kiosk is waiting for this claim code"));
        }
        auto refused = claim(sweeper, org, waiting);
        QCOMPARE(refused.status, 429);
        QCOMPARE(text(refused.json(), "message"), QStringLiteral("Too many claim attempts; try again later"));
        QCOMPARE(holder(waiting), QStringLiteral("none"));

        // The same code works for the other organisation, so the refusal came from the budget and
        // not from the kiosk.
        QCOMPARE(claim(honest, otherOrg, waiting).status, 200);
        QCOMPARE(holder(waiting), otherOrg);

        // Ageing the misses to 61 minutes stands in for waiting an hour. A new kiosk is needed
        // afterwards, since the first one is now taken.
        m_backend.sql(
            QStringLiteral("update biz_private.claim_failures set failed_at = now() - interval '61 minutes' "
                           "where org_id = '%1'")
                .arg(org));
        const QString next = waitingKiosk(QStringLiteral("AGAIN-"));
        QCOMPARE(claim(sweeper, org, next).status, 200);
        QCOMPARE(holder(next), org);
    }

    // Only misses count: claiming and relabelling one's own kiosks does not use the budget.
    void successesDoNotCount()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Relabeller"));
        const Member admin
            = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("claim-relabel"));
        const QString code = waitingKiosk(QStringLiteral("MINE-"));
        // Twelve is more than the ten misses allowed: the first call claims the kiosk, the other
        // eleven relabel it.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(claim(admin, org, code).status, 200);
        QCOMPARE(holder(code), org);
    }
};

QTEST_GUILESS_MAIN(ClaimBudgetTest)
#include "ClaimBudgetTest.moc"
