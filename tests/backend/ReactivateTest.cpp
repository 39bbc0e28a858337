/*
 * Checks how a membership is brought back, by ending or disabling it, calling the reactivation as
 * some member and comparing the answer with what the database then holds. Each test builds
 * organisations of its own, because seat limits and memberships are exactly what it changes. Two
 * things are followed separately: the membership's status, read by SQL, and whether the password
 * sign-in works. They can differ, since a person may belong to several organisations while the ban
 * applies to the one account.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The way back for a disabled or terminated member: biz_reactivate_member needs an owner or
// admin and a free seat, and lifts the sign-in ban this organisation's termination set.
class ReactivateTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

    // The caller's token decides the rights; the body only names the organisation and the user to
    // bring back.
    LocalBackend::Response reactivate(const Member &caller, const QString &org, const Member &member) const
    {
        return m_backend.request(
            "POST", QStringLiteral("/rest/v1/rpc/biz_reactivate_member"),
            body(Json{{"p_org", org.toStdString()}, {"p_user", member.userId.toStdString()}}), caller.token);
    }
    // Termination is a server function, not a database procedure, and takes other parameter names,
    // including the address. Besides ending the membership it can ban the account from signing in,
    // which is what the later tests undo.
    LocalBackend::Response terminate(const Member &caller, const QString &org, const Member &member) const
    {
        return m_backend.request("POST", QStringLiteral("/functions/v1/biz-terminate-member"),
                                 body(Json{{"org_id", org.toStdString()},
                                           {"user_id", member.userId.toStdString()},
                                           {"email", member.email.toStdString()}}),
                                 caller.token);
    }
    // Reads by SQL and not with a member's token, so the result does not depend on what that
    // member may see.
    QString membershipStatus(const QString &org, const Member &member)
    {
        return m_backend.sql(
            QStringLiteral("select status from public.biz_memberships where org_id = '%1' and "
                           "user_id = '%2'")
                .arg(org, member.userId));
    }
    // The status of a password sign-in (200, or 400 while the sign-in is refused).
    int signInStatus(const Member &member) const
    {
        // Sent without a token, as at a real sign-in. The password has to be the one makeMember
        // gives its users; with another one the 400 would look like a ban that is not there.
        return m_backend
            .request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                     body(Json{{"email", member.email.toStdString()}, {"password", "Passw0rd!"}}))
            .status;
    }

private Q_SLOTS:
    // "caller" and "target" are words that refusals maps to members of an organisation made for
    // the row. "seats" becomes its seat limit.
    void refusals_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("seats");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("employee") << QStringLiteral("employee") << QStringLiteral("disabled") << 10 << 403
                                  << QStringLiteral("Admin required");
        // The owner, the admin and the employee are active, so 3 of 3 seats are taken; the two
        // disabled members do not use any. The other rows have 10 seats, so their refusals cannot
        // come from a full organisation.
        QTest::newRow("no free seat") << QStringLiteral("admin") << QStringLiteral("disabled") << 3 << 409
                                      << QStringLiteral("No free seat: raise the plan's seat limit");
        QTest::newRow("already active") << QStringLiteral("admin") << QStringLiteral("employee") << 10 << 409
                                        << QStringLiteral("Member is already active");
        QTest::newRow("not a member") << QStringLiteral("admin") << QStringLiteral("stranger") << 10 << 404
                                      << QStringLiteral("Not a member of this organisation");
        QTest::newRow("admin reactivating an owner")
            << QStringLiteral("admin") << QStringLiteral("disabled owner") << 10 << 403
            << QStringLiteral("Only an owner can change an owner's membership");
    }

    // Builds the same five memberships for each row plus one stranger, makes one refused call and
    // then checks that nobody's status has moved.
    void refusals()
    {
        QFETCH(QString, caller);
        QFETCH(QString, target);
        QFETCH(int, seats);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString org
            = m_backend.createOrg(QStringLiteral("Reactivate refusals"), Json{{"seat_limit", seats}});
        const Member owner = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("re-owner"));
        const Member admin = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("re-admin"));
        const Member employee
            = makeMember(m_backend, org, QStringLiteral("employee"), QStringLiteral("re-employee"));
        // Without an organisation and a role, makeMember yields a user with no membership. That
        // allows the next line to add one that is disabled from the start; the stranger below is
        // left without.
        const Member disabled = makeMember(m_backend, {}, {}, QStringLiteral("re-disabled"));
        m_backend.addMember(org, disabled.userId, QStringLiteral("employee"), QStringLiteral("disabled"));
        const Member disabledOwner = makeMember(m_backend, {}, {}, QStringLiteral("re-old-owner"));
        m_backend.addMember(org, disabledOwner.userId, QStringLiteral("owner"), QStringLiteral("disabled"));
        const Member stranger = makeMember(m_backend, {}, {}, QStringLiteral("re-stranger"));

        // The owner never calls here: an owner's rights would not meet the refusal that the
        // "disabled owner" row expects for an admin.
        const Member &from = caller == QLatin1String("employee") ? employee : admin;
        // "employee" has no branch of its own and ends up in the last one, as the member who is
        // already active.
        const Member &to = target == QLatin1String("disabled") ? disabled
            : target == QLatin1String("disabled owner")        ? disabledOwner
            : target == QLatin1String("stranger")              ? stranger
                                                               : employee;
        const auto response = reactivate(from, org, to);
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "message"), message);
        // All three are checked for every row, also when the call aimed at someone else.
        QCOMPARE(membershipStatus(org, disabled), QStringLiteral("disabled"));
        QCOMPARE(membershipStatus(org, disabledOwner), QStringLiteral("disabled"));
        QCOMPARE(membershipStatus(org, owner), QStringLiteral("active"));
    }

    // The last free seat goes to the member reactivated first.
    void reactivationTakesASeat()
    {
        // The owner takes one of the two seats, which leaves exactly one for two disabled members.
        const QString org = m_backend.createOrg(QStringLiteral("Reactivate seats"), Json{{"seat_limit", 2}});
        const Member owner
            = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("re-seat-owner"));
        const Member first = makeMember(m_backend, {}, {}, QStringLiteral("re-seat-1"));
        const Member second = makeMember(m_backend, {}, {}, QStringLiteral("re-seat-2"));
        m_backend.addMember(org, first.userId, QStringLiteral("employee"), QStringLiteral("disabled"));
        m_backend.addMember(org, second.userId, QStringLiteral("employee"), QStringLiteral("disabled"));

        // This fills the organisation: 2 of 2 seats are now in use.
        const auto response = reactivate(owner, org, first);
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json(), "status"), QStringLiteral("active"));
        QCOMPARE(membershipStatus(org, first), QStringLiteral("active"));
        // The same call that has just worked for the first member is refused with 409, so the
        // seats are counted at each call and a reactivated member counts among them.
        QCOMPARE(reactivate(owner, org, second).status, 409);
        QCOMPARE(membershipStatus(org, second), QStringLiteral("disabled"));
    }

    // A terminated member whose only organisation takes them back signs in again.
    void terminatedMemberSignsInAgain()
    {
        const QString org
            = m_backend.createOrg(QStringLiteral("Reactivate terminated"), Json{{"seat_limit", 5}});
        const Member owner
            = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("re-term-owner"));
        const Member member
            = makeMember(m_backend, org, QStringLiteral("employee"), QStringLiteral("re-term"));
        QCOMPARE(terminate(owner, org, member).status, 200);
        // This was the member's only organisation, so the termination also bans the sign-in.
        // Without this check the 200 further down would prove nothing.
        QCOMPARE(signInStatus(member), 400);

        const auto response = reactivate(owner, org, member);
        QCOMPARE(response.status, 200);
        // Tells the console whether the member can sign in again, which the membership's status
        // alone does not show.
        QVERIFY(response.json().at("sign_in_restored").get<bool>());
        QCOMPARE(membershipStatus(org, member), QStringLiteral("active"));
        QCOMPARE(signInStatus(member), 200);
        // A new session is opened after the reactivation, and its token reads the membership. This
        // shows that the member gets real access back, and not merely a token.
        const Json session = m_backend.signIn(member.email);
        const auto rows = m_backend.request(
            "GET", QStringLiteral("/rest/v1/biz_memberships?select=status&org_id=eq.") + org, {},
            text(session, "access_token"));
        // select=status leaves a single field per row, so the whole answer can be compared:
        // exactly one membership, and it is active.
        QVERIFY(rows.json() == Json::array({Json{{"status", "active"}}}));
    }

    // Another organisation's termination keeps the ban it set: this organisation takes the
    // member back, but their sign-in returns only when that organisation takes them back too.
    void anotherOrganisationsBanStays()
    {
        const QString first
            = m_backend.createOrg(QStringLiteral("Reactivate first"), Json{{"seat_limit", 5}});
        const QString second
            = m_backend.createOrg(QStringLiteral("Reactivate second"), Json{{"seat_limit", 5}});
        const Member firstOwner
            = makeMember(m_backend, first, QStringLiteral("owner"), QStringLiteral("re-o1"));
        const Member secondOwner
            = makeMember(m_backend, second, QStringLiteral("owner"), QStringLiteral("re-o2"));
        const Member member
            = makeMember(m_backend, first, QStringLiteral("employee"), QStringLiteral("re-both"));
        // The same account now belongs to both organisations, which is what makes the order of the
        // terminations below matter.
        m_backend.addMember(second, member.userId, QStringLiteral("employee"));

        QCOMPARE(terminate(firstOwner, first, member).status, 200); // still a member of the second
        // No ban yet, because the account is still in use by the second organisation. The
        // termination that follows is the one that leaves no active membership, and that one sets
        // it.
        QCOMPARE(signInStatus(member), 200);
        QCOMPARE(terminate(secondOwner, second, member).status, 200); // the second's ban
        QCOMPARE(signInStatus(member), 400);

        // The membership comes back while the ban stays, and the answer has to say so with false.
        // If the first organisation could lift it, it would undo a decision of the second.
        auto response = reactivate(firstOwner, first, member);
        QCOMPARE(response.status, 200);
        QVERIFY(!response.json().at("sign_in_restored").get<bool>());
        QCOMPARE(signInStatus(member), 400);

        // Same call, now from the organisation whose termination set the ban: true, and the
        // password works again.
        response = reactivate(secondOwner, second, member);
        QCOMPARE(response.status, 200);
        QVERIFY(response.json().at("sign_in_restored").get<bool>());
        QCOMPARE(signInStatus(member), 200);
    }
};

QTEST_GUILESS_MAIN(ReactivateTest)
#include "ReactivateTest.moc"
