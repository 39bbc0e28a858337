/*
 * Sends the same request twice with one request key and checks that the second arrival only
 * repeats the first answer. This is tried on claiming and programming a kiosk, where the key
 * travels in the body, and on terminating a member, where it travels in a header. Between the two
 * arrivals the kiosk tests change the row by SQL, so a second write would be visible as a lost
 * change. The remaining tests set the limits of a key: it holds within one organisation and
 * replaces neither the caller's rights nor a valid format.
 */
#include "BackendTestHelpers.h"

#include <QTest>
#include <QUuid>

using namespace backendtest;

// A keyed write sent a second time (its first answer lost) answers as the first did and writes
// nothing: between the two arrivals the row is changed behind the procedure's back, and the
// second arrival leaves that change alone. Another key is a new action and does write.
class RequestKeysTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

    // The plain hyphenated form without braces. A key that is no UUID is refused, as the end of
    // terminateOncePerKey shows.
    static QString newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // Sends the parameters exactly as given, key included, so passing the same Json twice is a
    // true resend.
    LocalBackend::Response rpc(const Member &member, const QString &procedure, const Json &params) const
    {
        return m_backend.request("POST", QStringLiteral("/rest/v1/rpc/") + procedure, body(params),
                                 member.token);
    }

    // The function takes its key from the X-Request-Key header, so the body is the same whether
    // the call is a resend or a new action.
    LocalBackend::Response terminate(const Member &caller, const QString &org, const Member &target,
                                     const QString &key) const
    {
        return m_backend.request("POST", QStringLiteral("/functions/v1/biz-terminate-member"),
                                 body(Json{{"org_id", org.toStdString()},
                                           {"user_id", target.userId.toStdString()},
                                           {"email", target.email.toStdString()}}),
                                 caller.token, {qMakePair(QByteArray("X-Request-Key"), key.toLatin1())});
    }

    // The column is put into the query as it stands, so it may also be an expression such as
    // playlist_json ->> 'mode'. A null comes back as the word "null" and can be told from an empty
    // text.
    QString kioskColumn(const QString &code, const QString &column)
    {
        return m_backend.sql(QStringLiteral("select coalesce(%1::text, 'null') from public.biz_kiosks "
                                            "where claim_code = '%2'")
                                 .arg(column, code));
    }

    // Without an organisation the kiosk waits to be claimed; with one it is inserted as already
    // claimed by it, which is the state programming starts from. The code is "KEYED-" plus 12 hex
    // digits, 18 characters in all.
    QString waitingKiosk(const QString &org = {})
    {
        const QString code = QStringLiteral("KEYED-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        Json row{{"claim_code", code.toStdString()}};
        if (!org.isEmpty()) {
            row["org_id"] = org.toStdString();
            row["status"] = "claimed";
        }
        m_backend.insert(QStringLiteral("biz_kiosks"), row);
        return code;
    }

private Q_SLOTS:
    void claimOncePerKey()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Keyed claims"));
        const Member admin
            = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("keyed-claim"));
        const QString code = waitingKiosk();
        const QString key = newKey();
        // The key is part of these parameters, so both calls below carry the same one.
        const Json params{{"p_claim_code", code.toStdString()},
                          {"p_org", org.toStdString()},
                          {"p_label", "Front desk"},
                          {"p_unit_type", "pad"},
                          {"p_request_key", key.toStdString()}};

        const auto first = rpc(admin, QStringLiteral("biz_claim_kiosk"), params);
        QCOMPARE(first.status, 200);
        QCOMPARE(kioskColumn(code, QStringLiteral("org_id")), org);
        // Changes two columns that a claim writes. A second write would put back "Front desk" and
        // "claimed", so either one would give it away.
        m_backend.sql(QStringLiteral("update public.biz_kiosks set label = 'Renamed', status = 'programmed' "
                                     "where claim_code = '%1'")
                          .arg(code));

        const auto again = rpc(admin, QStringLiteral("biz_claim_kiosk"), params);
        QCOMPARE(again.status, 200);
        // The answer is compared as raw text. It must repeat the first one even though the row has
        // changed since, so it cannot be built from the row as it is now.
        QCOMPARE(again.body, first.body);
        QCOMPARE(kioskColumn(code, QStringLiteral("label")), QStringLiteral("Renamed"));
        QCOMPARE(kioskColumn(code, QStringLiteral("status")), QStringLiteral("programmed"));

        // Everything but the key stays the same. That the label returns to "Front desk" shows that
        // it was the key, and not the kiosk's state, that held back the second write.
        Json fresh = params;
        fresh["p_request_key"] = newKey().toStdString();
        QCOMPARE(rpc(admin, QStringLiteral("biz_claim_kiosk"), fresh).status, 200);
        QCOMPARE(kioskColumn(code, QStringLiteral("label")), QStringLiteral("Front desk"));
    }

    // A miss is answered again as a miss, and counts once against the claim budget.
    void claimMissCountsOnce()
    {
        // The failures are counted per organisation, so a new one starts at zero and the count
        // below belongs to this test alone.
        const QString org = m_backend.createOrg(QStringLiteral("Keyed misses"));
        const Member admin
            = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("keyed-miss"));
        // newKey() is called once, outside the loop, so both passes send the same key.
        const Json params{{"p_claim_code", "NO-SUCH-CODE"},
                          {"p_org", org.toStdString()},
                          {"p_label", ""},
                          {"p_unit_type", "pad"},
                          {"p_request_key", newKey().toStdString()}};
        for (int i = 0; i < 2; ++i) {
            const auto miss = rpc(admin, QStringLiteral("biz_claim_kiosk"), params);
            QCOMPARE(miss.status, 400);
            QCOMPARE(text(miss.json(), "message"), QStringLiteral("No kiosk is waiting for this claim code"));
        }
        // Two arrivals, one recorded failure. A connection that drops and resends must not use up
        // the organisation's attempts. The count comes back as text, hence the comparison with
        // "1".
        QCOMPARE(m_backend.sql(
                     QStringLiteral("select count(*) from biz_private.claim_failures where org_id = '%1'")
                         .arg(org)),
                 QStringLiteral("1"));
    }

    void programOncePerKey()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Keyed programs"));
        const Member admin
            = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("keyed-program"));
        const QString code = waitingKiosk(org);
        // Programming names the kiosk by its id and not by its claim code, so the id is looked up
        // first.
        const QString kioskId = kioskColumn(code, QStringLiteral("id"));
        const Json params{{"p_org", org.toStdString()},
                          {"p_kiosk", kioskId.toStdString()},
                          {"p_playlist", Json{{"mode", "first"}}},
                          {"p_request_key", newKey().toStdString()}};

        const auto first = rpc(admin, QStringLiteral("biz_program_kiosk"), params);
        QCOMPARE(first.status, 200);
        // The answer is nothing but the kiosk's id as a JSON string. That is how a success differs
        // from the null at the end of this test, since both have status 200.
        QCOMPARE(first.json().get<std::string>(), kioskId.toStdString());
        QCOMPARE(kioskColumn(code, QStringLiteral("status")), QStringLiteral("programmed"));
        // Swaps the playlist's mode from "first" to "later"; a second write would bring "first"
        // back.
        m_backend.sql(QStringLiteral("update public.biz_kiosks set playlist_json = '{\"mode\": \"later\"}' "
                                     "where claim_code = '%1'")
                          .arg(code));

        const auto again = rpc(admin, QStringLiteral("biz_program_kiosk"), params);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, first.body);
        QCOMPARE(kioskColumn(code, QStringLiteral("playlist_json ->> 'mode'")), QStringLiteral("later"));

        // Another organisation's kiosk is not programmed, and says so with null.
        const QString otherOrg = m_backend.createOrg(QStringLiteral("Keyed programs elsewhere"));
        const Member stranger
            = makeMember(m_backend, otherOrg, QStringLiteral("admin"), QStringLiteral("keyed-stranger"));
        // Takes a new key as well as the other organisation, so that the answer is about the kiosk
        // alone. With a key already used elsewhere the call fails for that reason, as
        // keysStayWithinTheOrganisation shows.
        Json foreign = params;
        foreign["p_org"] = otherOrg.toStdString();
        foreign["p_request_key"] = newKey().toStdString();
        const auto refused = rpc(stranger, QStringLiteral("biz_program_kiosk"), foreign);
        QCOMPARE(refused.status, 200);
        QVERIFY(refused.json().is_null());
        // A status of 200 does not mean that something was written here, so the row itself is
        // checked.
        QCOMPARE(kioskColumn(code, QStringLiteral("playlist_json ->> 'mode'")), QStringLiteral("later"));
    }

    // The key is the organisation's: an admin of another one cannot replay it.
    void keysStayWithinTheOrganisation()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Key owner"));
        const QString otherOrg = m_backend.createOrg(QStringLiteral("Key borrower"));
        const Member admin = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("key-owner"));
        const Member other
            = makeMember(m_backend, otherOrg, QStringLiteral("admin"), QStringLiteral("key-borrower"));
        const QString key = newKey();
        const QString kioskId = kioskColumn(waitingKiosk(org), QStringLiteral("id"));
        QCOMPARE(rpc(admin, QStringLiteral("biz_program_kiosk"),
                     Json{{"p_org", org.toStdString()},
                          {"p_kiosk", kioskId.toStdString()},
                          {"p_playlist", Json::object()},
                          {"p_request_key", key.toStdString()}})
                     .status,
                 200);
        // The borrower names their own organisation, where they are an admin, and only the key is
        // taken from the other one. The 400 differs from the 200 with null that a new key gets for
        // a foreign kiosk, so it is the key that is refused.
        const auto borrowed = rpc(other, QStringLiteral("biz_program_kiosk"),
                                  Json{{"p_org", otherOrg.toStdString()},
                                       {"p_kiosk", kioskId.toStdString()},
                                       {"p_playlist", Json::object()},
                                       {"p_request_key", key.toStdString()}});
        QCOMPARE(borrowed.status, 400);
    }

    // A resent termination meets its first arrival's answer, not "Member already terminated";
    // a new action on the terminated member still gets the 409.
    void terminateOncePerKey()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Keyed terminations"));
        const Member owner
            = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("keyed-owner"));
        const Member target
            = makeMember(m_backend, org, QStringLiteral("employee"), QStringLiteral("keyed-target"));
        const QString key = newKey();

        // The first call ends the membership. Without the key the second would find the member
        // terminated already and answer 409, and a sender who lost the first answer would take a
        // success for a failure.
        const auto first = terminate(owner, org, target, key);
        QCOMPARE(first.status, 200);
        const auto again = terminate(owner, org, target, key);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, first.body);

        const auto fresh = terminate(owner, org, target, newKey());
        QCOMPARE(fresh.status, 409);
        QCOMPARE(text(fresh.json(), "error"), QStringLiteral("Member already terminated"));
        // The member is already terminated, yet the answer is 400 and not 409: the key's format is
        // checked before the membership's state.
        QCOMPARE(terminate(owner, org, target, QStringLiteral("not-a-uuid")).status, 400);
    }

    // A key does not let an administrator who has lost the rights replay an earlier answer.
    void terminateReplayNeedsTheRights()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Keyed demotion"));
        const Member admin = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("keyed-a"));
        const Member target
            = makeMember(m_backend, org, QStringLiteral("employee"), QStringLiteral("keyed-t"));
        const QString key = newKey();
        QCOMPARE(terminate(admin, org, target, key).status, 200);
        // Takes the role away by SQL while the caller's token stays the one issued to an admin, so
        // only a fresh look at the membership can notice it.
        m_backend.sql(QStringLiteral("update public.biz_memberships set role = 'employee' "
                                     "where org_id = '%1' and user_id = '%2'")
                          .arg(org, admin.userId));
        // The key is known and has an answer of 200 stored. The 403 shows that the rights are
        // checked before that answer is given out.
        QCOMPARE(terminate(admin, org, target, key).status, 403);
    }
};

QTEST_GUILESS_MAIN(RequestKeysTest)
#include "RequestKeysTest.moc"
