#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The two remote procedures of the console: the roster and the claiming of kiosks.
class ProceduresTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    QString m_otherOrg;
    Member m_admin;
    Member m_employee;
    Member m_otherAdmin;

    LocalBackend::Response claim(const Member &member, const QString &org, const QString &code,
                                 const QString &label)
    {
        return m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_claim_kiosk"),
                                 body(Json{{"p_claim_code", code.toStdString()},
                                           {"p_org", org.toStdString()},
                                           {"p_label", label.toStdString()},
                                           {"p_unit_type", "pad"}}),
                                 member.token);
    }
    Json kiosk(const QString &code)
    {
        const Json rows
            = m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + encode(code));
        return rows.empty() ? Json() : rows[0];
    }
    QString uniqueCode(const char *prefix)
    {
        return QString::fromLatin1(prefix) + LocalBackend::uniqueEmail({}).mid(1, 10);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Procedures A"));
        m_otherOrg = m_backend.createOrg(QStringLiteral("Procedures B"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("owner"), QStringLiteral("proc-owner"));
        m_employee
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("proc-employee"));
        m_otherAdmin
            = makeMember(m_backend, m_otherOrg, QStringLiteral("admin"), QStringLiteral("proc-other"));
    }

    void rosterListsEveryMemberWithAddress()
    {
        const QString disabledEmail = LocalBackend::uniqueEmail(QStringLiteral("proc-disabled"));
        const QString disabledId = m_backend.createUser(disabledEmail);
        m_backend.addMember(m_org, disabledId, QStringLiteral("employee"), QStringLiteral("disabled"));

        const auto response = m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                                                body(Json{{"p_org", m_org.toStdString()}}), m_admin.token);
        QCOMPARE(response.status, 200);
        const Json rows = response.json();
        QCOMPARE(rows.size(), size_t(3));
        QMap<QString, QString> statusByEmail;
        for (const auto &row : rows) {
            QVERIFY(row.contains("user_id") && row.contains("role") && row.contains("created_at"));
            statusByEmail.insert(text(row, "email"), text(row, "status"));
        }
        QCOMPARE(statusByEmail.value(m_employee.email), QStringLiteral("active"));
        QCOMPARE(statusByEmail.value(disabledEmail), QStringLiteral("disabled"));
        QCOMPARE(statusByEmail.value(m_admin.email), QStringLiteral("active"));
    }

    void claimCreatesOrTakesAKiosk()
    {
        // An unknown code creates the kiosk, claimed, with the label as given.
        const QString fresh = uniqueCode("NEW-");
        auto response = claim(m_admin, m_org, QStringLiteral("  ") + fresh + QStringLiteral(" "), QString());
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json(), "claim_code"), fresh);
        Json row = kiosk(fresh);
        QCOMPARE(text(row, "org_id"), m_org);
        QCOMPARE(text(row, "status"), QStringLiteral("claimed"));
        QCOMPARE(text(row, "label"), QString());
        QCOMPARE(text(row, "unit_type"), QStringLiteral("pad"));

        // An unclaimed kiosk is taken over; an empty label keeps the one it has.
        const QString waiting = uniqueCode("WAIT-");
        m_backend.insert(QStringLiteral("biz_kiosks"),
                         Json{{"claim_code", waiting.toStdString()}, {"label", "Lobby"}});
        QCOMPARE(claim(m_admin, m_org, waiting, QString()).status, 200);
        row = kiosk(waiting);
        QCOMPARE(text(row, "org_id"), m_org);
        QCOMPARE(text(row, "label"), QStringLiteral("Lobby"));

        // Claiming again for the same organisation relabels it.
        QCOMPARE(claim(m_admin, m_org, waiting, QStringLiteral("Front door")).status, 200);
        QCOMPARE(text(kiosk(waiting), "label"), QStringLiteral("Front door"));
    }

    void claimIsRefused_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::newRow("employee") << QStringLiteral("employee") << QStringLiteral("fresh") << 403;
        QTest::newRow("code of another organisation")
            << QStringLiteral("admin") << QStringLiteral("theirs") << 409;
        QTest::newRow("admin of another organisation for this one")
            << QStringLiteral("other") << QStringLiteral("fresh") << 403;
        QTest::newRow("empty code") << QStringLiteral("admin") << QStringLiteral("   ") << 400;
    }

    void claimIsRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, code);
        QFETCH(int, status);
        const QString theirs = uniqueCode("THEIRS-");
        m_backend.insert(QStringLiteral("biz_kiosks"),
                         Json{{"org_id", m_otherOrg.toStdString()},
                              {"claim_code", theirs.toStdString()},
                              {"label", "Theirs"}});
        if (code == QLatin1String("fresh"))
            code = uniqueCode("REFUSED-");
        else if (code == QLatin1String("theirs"))
            code = theirs;
        const Member &member = who == QLatin1String("employee") ? m_employee
            : who == QLatin1String("other")                     ? m_otherAdmin
                                                                : m_admin;
        const auto response = claim(member, m_org, code, QStringLiteral("Mine"));
        QCOMPARE(response.status, status);
        QVERIFY(response.json().contains("message"));
        const Json row = kiosk(theirs);
        QCOMPARE(text(row, "org_id"), m_otherOrg);
        QCOMPARE(text(row, "label"), QStringLiteral("Theirs"));
        if (code != theirs)
            QVERIFY(kiosk(code.trimmed()).is_null());
    }
};

QTEST_GUILESS_MAIN(ProceduresTest)
#include "ProceduresTest.moc"
