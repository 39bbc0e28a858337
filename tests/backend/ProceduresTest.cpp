/*
 * Sends HTTP requests to a local backend as different members and checks the answers, then for
 * kiosks and contacts also reads the stored rows, since a refusal counts only if nothing was
 * written. initTestCase first creates two organisations and three members, which the tests share.
 * Kiosks and contact keys are made fresh inside each test under unique codes, because rows stay in
 * the backend after a run. The tests with a _data function run once per row of it, and short words
 * in those rows stand for members and codes chosen at run time.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The remote procedures of the console: the roster, the claiming of kiosks and the batch write
// of kiosk contacts.
class ProceduresTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    // Shared by all tests and filled once in initTestCase. The roster test counts the members of
    // m_org, so a test that adds one to it changes that count.
    QString m_org;
    QString m_otherOrg;
    Member m_admin;
    Member m_employee;
    Member m_otherAdmin;

    // Calls the claim with the member's own token, so the backend judges the rights by who signed
    // in and not by the organisation named in the body. The label is sent even when empty, as an
    // empty string and not as null; the unit type is fixed to "pad".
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
    // Reads the stored row for a code, or a null Json when there is none. Callers use is_null() to
    // prove that no kiosk was created, and at() where the row has to exist.
    Json kiosk(const QString &code)
    {
        const Json rows
            = m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + encode(code));
        return rows.empty() ? Json() : rows[0];
    }
    QString uniqueCode(const char *prefix)
    {
        // Drops the first character of a generated address and keeps up to ten of those after it,
        // so "WAIT-" gives a code of at most 15 characters. Whatever makes the address unique has
        // to fall within those ten for codes not to collide.
        return QString::fromLatin1(prefix) + LocalBackend::uniqueEmail({}).mid(1, 10);
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so every data row sees the same organisations
    // and tokens.
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Procedures A"));
        m_otherOrg = m_backend.createOrg(QStringLiteral("Procedures B"));
        // Holds the role "owner" despite the field's name. The claim's "Admin of the organisation
        // required" is therefore tested here with an owner as the accepted caller.
        m_admin = makeMember(m_backend, m_org, QStringLiteral("owner"), QStringLiteral("proc-owner"));
        m_employee
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("proc-employee"));
        m_otherAdmin
            = makeMember(m_backend, m_otherOrg, QStringLiteral("admin"), QStringLiteral("proc-other"));
    }

    // A disabled member has to stay on the roster with that status, otherwise the console could
    // not show whom to bring back.
    void rosterListsEveryMemberWithAddress()
    {
        const QString disabledEmail = LocalBackend::uniqueEmail(QStringLiteral("proc-disabled"));
        // Made step by step because this member never calls anything: only a user id is needed,
        // and the membership is written directly as disabled.
        const QString disabledId = m_backend.createUser(disabledEmail);
        m_backend.addMember(m_org, disabledId, QStringLiteral("employee"), QStringLiteral("disabled"));

        const auto response = m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                                                body(Json{{"p_org", m_org.toStdString()}}), m_admin.token);
        QCOMPARE(response.status, 200);
        const Json rows = response.json();
        // The owner and the employee from initTestCase plus the disabled member added above: 2 + 1
        // = 3. The organisation is created anew for each run, so earlier runs add nothing.
        QCOMPARE(rows.size(), size_t(3));
        // Keyed by address because the order of the roster is not part of the check. An address
        // missing from the answer gives an empty string here, which fails the comparisons below
        // just as a wrong status does.
        QMap<QString, QString> statusByEmail;
        for (const auto &row : rows) {
            QVERIFY(row.contains("user_id") && row.contains("role") && row.contains("created_at"));
            statusByEmail.insert(text(row, "email"), text(row, "status"));
        }
        QCOMPARE(statusByEmail.value(m_employee.email), QStringLiteral("active"));
        QCOMPARE(statusByEmail.value(disabledEmail), QStringLiteral("disabled"));
        QCOMPARE(statusByEmail.value(m_admin.email), QStringLiteral("active"));
    }

    // A waiting kiosk is taken over, labelled, and loses what it showed for anyone before.
    void claimTakesAWaitingKiosk()
    {
        const QString waiting = uniqueCode("WAIT-");
        // Creates a template of the other organisation for the kiosk to refer to. The Prefer
        // header makes the insert answer with the new row, select=id cuts that down to its id, and
        // the answer is an array, hence the [0].
        const QString otherTemplate
            = text(m_backend
                       .request("POST", QStringLiteral("/rest/v1/biz_card_templates?select=id"),
                                body(Json{{"org_id", m_otherOrg.toStdString()}, {"title", "Old"}}),
                                m_backend.serviceKey(),
                                {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))})
                       .json()[0],
                   "id");
        // A kiosk another organisation held and programmed, released since.
        m_backend.insert(QStringLiteral("biz_kiosks"),
                         Json{{"org_id", m_otherOrg.toStdString()},
                              {"claim_code", waiting.toStdString()},
                              {"label", "Lobby"},
                              {"playlist_json", {{"venue", "Old venue"}}},
                              {"programmed_template_id", otherTemplate.toStdString()}});
        // Releases the kiosk by clearing only the organisation and the status. Label, playlist and
        // template stay behind on purpose: they are the leftovers the claim has to deal with. The
        // service key is used because this is preparation, not a member's action.
        QCOMPARE(m_backend
                     .request("PATCH", QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.") + waiting,
                              body(Json{{"org_id", nullptr}, {"status", "unclaimed"}}),
                              m_backend.serviceKey())
                     .status,
                 204);
        // The code is padded with blanks, two before and one after, and the answer must carry it
        // without them: a code typed with stray spaces still finds its kiosk. The label is empty
        // to show below that "Lobby" survives.
        auto response
            = claim(m_admin, m_org, QStringLiteral("  ") + waiting + QStringLiteral(" "), QString());
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json(), "claim_code"), waiting);
        Json row = kiosk(waiting);
        QCOMPARE(text(row, "org_id"), m_org);
        QCOMPARE(text(row, "status"), QStringLiteral("claimed"));
        QCOMPARE(text(row, "label"), QStringLiteral("Lobby")); // an empty label keeps the one it has
        QCOMPARE(text(row, "unit_type"), QStringLiteral("pad"));
        // The playlist and the template belonged to the previous holder. If either survived the
        // claim, the new organisation's kiosk would go on showing another organisation's content.
        QVERIFY(row.at("playlist_json").is_null());
        QVERIFY(row.at("programmed_template_id").is_null());

        // The organisation's own kiosk can be claimed again to relabel it.
        QCOMPARE(claim(m_admin, m_org, waiting, QStringLiteral("Front door")).status, 200);
        // Now the label is not empty, so it replaces "Lobby". The kiosk is no longer unclaimed at
        // this point; the claim passes because the caller's organisation is the one holding it.
        QCOMPARE(text(kiosk(waiting), "label"), QStringLiteral("Front door"));
    }

    // The "code" column holds a word, not a code: "waiting", "theirs" and "unknown" are turned
    // into real codes by claimIsRefused, which creates the kiosks for each row. Any other value is
    // sent as it stands.
    void claimIsRefused_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString notWaiting = QStringLiteral("No kiosk is waiting for this claim code");
        QTest::newRow("employee") << QStringLiteral("employee") << QStringLiteral("waiting") << 403
                                  << QStringLiteral("Admin of the organisation required");
        QTest::newRow("admin of another organisation for this one")
            << QStringLiteral("other") << QStringLiteral("waiting") << 403
            << QStringLiteral("Admin of the organisation required");
        // Three blanks go to the procedure unchanged. They get a message of their own, so a blank
        // entry is told apart from a code that matches nothing.
        QTest::newRow("empty code") << QStringLiteral("admin") << QStringLiteral("   ") << 400
                                    << QStringLiteral("Claim code required");
        // A mistyped code and a code held elsewhere are refused alike: no phantom kiosk, and
        // nothing tells which codes exist.
        QTest::newRow("unknown code")
            << QStringLiteral("admin") << QStringLiteral("unknown") << 400 << notWaiting;
        QTest::newRow("code of another organisation")
            << QStringLiteral("admin") << QStringLiteral("theirs") << 400 << notWaiting;
    }

    // Each row starts with two new kiosks, one held by the other organisation and one waiting, and
    // ends by checking that both are as they were, whichever of them the claim aimed at.
    void claimIsRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString theirs = uniqueCode("THEIRS-");
        m_backend.insert(QStringLiteral("biz_kiosks"),
                         Json{{"org_id", m_otherOrg.toStdString()},
                              {"claim_code", theirs.toStdString()},
                              {"label", "Theirs"}});
        const QString waiting = uniqueCode("WAITING-");
        m_backend.insert(QStringLiteral("biz_kiosks"), Json{{"claim_code", waiting.toStdString()}});
        // Replaces the word from the data row in the local copy. The three blanks match no branch
        // and stay as they are.
        if (code == QLatin1String("unknown"))
            code = uniqueCode("UNKNOWN-");
        else if (code == QLatin1String("theirs"))
            code = theirs;
        else if (code == QLatin1String("waiting"))
            code = waiting;
        // "other" is an admin, but of m_otherOrg, while the claim below still names m_org: being
        // an admin somewhere must not be enough.
        const Member &member = who == QLatin1String("employee") ? m_employee
            : who == QLatin1String("other")                     ? m_otherAdmin
                                                                : m_admin;
        const auto response = claim(member, m_org, code, QStringLiteral("Mine"));
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "message"), message);
        // The label sent was "Mine", so a claim that wrote before refusing would show up here as a
        // changed label or organisation.
        const Json row = kiosk(theirs);
        QCOMPARE(text(row, "org_id"), m_otherOrg);
        QCOMPARE(text(row, "label"), QStringLiteral("Theirs"));
        QVERIFY(kiosk(waiting).at("org_id").is_null());
        // Only the unknown and the blank code get here. The code is trimmed because the claim
        // trims it too, so a row wrongly created would be stored under the trimmed form.
        if (code != theirs && code != waiting)
            QVERIFY(kiosk(code.trimmed()).is_null());
    }

    // Nor can a kiosk's code be changed to one no kiosk has registered yet.
    void codesCannotBeRenamed()
    {
        const QString code = uniqueCode("MINE-");
        m_backend.insert(QStringLiteral("biz_kiosks"),
                         Json{{"org_id", m_org.toStdString()}, {"claim_code", code.toStdString()}});
        // The kiosk belongs to the caller's own organisation and the caller is its owner, so the
        // refusal is about the column and not about missing rights to the row.
        const auto response
            = m_backend.request("PATCH", QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.") + code,
                                body(Json{{"claim_code", "FUTURE-1"}, {"label", "Squat"}}), m_admin.token);
        QCOMPARE(response.status, 403);
        // PostgreSQL's own code for insufficient privilege: the database itself refuses the
        // change.
        QCOMPARE(text(response.json(), "code"), QStringLiteral("42501"));
        // Both sides are checked: the old code still finds the kiosk and the new one finds
        // nothing. "FUTURE-1" is a fixed code, so a row left under it in the backend would make
        // later runs fail as well.
        QVERIFY(!kiosk(code).is_null());
        QVERIFY(kiosk(QStringLiteral("FUTURE-1")).is_null());
    }

    // Kiosk rows come from the kiosks: a signed-in user's insert (the console's fallback claim)
    // is refused in the claim's own words, whatever the code.
    void usersCannotCreateKiosks_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("admin") << QStringLiteral("admin");
        QTest::newRow("employee") << QStringLiteral("employee");
    }

    void usersCannotCreateKiosks()
    {
        QFETCH(QString, who);
        const Member &member = who == QLatin1String("admin") ? m_admin : m_employee;
        const QString code = uniqueCode("PHANTOM-");
        // Goes straight to the table instead of the procedure, with a row that already calls
        // itself claimed by the caller's own organisation. Neither role may get it in, as it would
        // be a kiosk with no device behind it.
        const auto response = m_backend.request("POST", QStringLiteral("/rest/v1/biz_kiosks"),
                                                body(Json{{"org_id", m_org.toStdString()},
                                                          {"claim_code", code.toStdString()},
                                                          {"label", ""},
                                                          {"unit_type", "pad"},
                                                          {"status", "claimed"}}),
                                                member.token);
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "message"), QStringLiteral("No kiosk is waiting for this claim code"));
        QVERIFY(kiosk(code).is_null());
    }

    // The batch write of kiosk contacts runs as its owner: only an owner or admin of the
    // organisation named gets a row written.
    void kioskContactsOnlyByTheOrganisationsAdmins_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        QTest::newRow("owner") << QStringLiteral("owner") << 200;
        QTest::newRow("employee") << QStringLiteral("employee") << 403;
        QTest::newRow("another organisation's admin") << QStringLiteral("other") << 403;
        QTest::newRow("signed out") << QStringLiteral("anon") << 401;
    }

    // Every row sends the same contact for m_org and differs only in who asks. The table is read
    // afterwards, so a 401 or 403 that still wrote something would be caught.
    void kioskContactsOnlyByTheOrganisationsAdmins()
    {
        QFETCH(QString, who);
        QFETCH(int, status);
        // Unique per run: the backend outlives one run of the test.
        const QString originKey = uniqueCode("kiosk::proc::") + who;
        const Json row{
            {"source", "kiosk"}, {"offers_opt_in", false}, {"origin_key", originKey.toStdString()}};
        // The empty token of the last case stands for a caller who is not signed in, which gives
        // 401 and not the 403 of a member without the rights.
        const QString token = who == QLatin1String("owner") ? m_admin.token
            : who == QLatin1String("employee")              ? m_employee.token
            : who == QLatin1String("other")                 ? m_otherAdmin.token
                                                            : QString();
        // The procedure takes a list, here with one contact. Json::array spells that out, because
        // plain braces around a single Json can be read as that object itself and not as a list.
        const auto response = m_backend.request(
            "POST", QStringLiteral("/rest/v1/rpc/biz_write_kiosk_contacts"),
            body(Json{{"p_org", m_org.toStdString()}, {"p_rows", Json::array({row})}}), token);
        QCOMPARE(response.status, status);
        const Json written = m_backend.select(QStringLiteral("biz_contacts"),
                                              QStringLiteral("origin_key=eq.") + encode(originKey));
        // One row for the 200 of the owner, none for 403 or 401.
        QCOMPARE(written.size(), size_t(status == 200 ? 1 : 0));
    }
};

// Supplies main() with a QCoreApplication, so the test runs without a display. The .moc include
// below is needed because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(ProceduresTest)
#include "ProceduresTest.moc"
