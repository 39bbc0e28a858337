/*
 * Sends HTTP requests to a running local backend to end a person's membership, then compares
 * status codes, JSON answers and the rows left in the database. One organisation with an owner, an
 * admin, an employee and a disabled member is set up once; slots that expect a termination to
 * succeed create that person first, so the shared four keep their state. Two data-driven slots
 * cover the refusals, and later ones cover sessions and sign-in. Two slots hold a database
 * transaction open so that two terminations overlap. The last two bypass the function: one calls
 * the database routine directly, the other a name that does not exist.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The function biz-terminate-member, run for real (Deno serving supabase/functions behind the
// stand-in): who may call it, what it refuses, and what termination does to the member's
// sign-in and sessions.
class TerminateTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    // Shared by most slots. Slots that need to lose an owner, or a second organisation, create
    // their own and leave this one's owner alone.
    QString m_org;
    Member m_owner;
    Member m_admin;
    Member m_employee;
    // Holds a membership in m_org that is already disabled, for the case where there is nothing
    // left to terminate.
    Member m_terminated;

    // Returns the raw response without checking it, so that refusals and successes go through the
    // same call and each slot compares the status itself.
    LocalBackend::Response terminate(const QString &bearer, const Json &json)
    {
        return m_backend.request("POST", QStringLiteral("/functions/v1/biz-terminate-member"), body(json),
                                 bearer);
    }
    // The email travels with the id because a successful answer is expected to give it back, as
    // terminationEndsAccess() checks.
    static Json request(const QString &org, const Member &member)
    {
        return Json{{"org_id", org.toStdString()},
                    {"user_id", member.userId.toStdString()},
                    {"email", member.email.toStdString()}};
    }

private Q_SLOTS:
    // Qt Test runs this once, before the first test. The organisation has to come first, since the
    // members are filed under its id.
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Terminate Org"));
        m_owner = makeMember(m_backend, m_org, QStringLiteral("owner"), QStringLiteral("term-owner"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("term-admin"));
        m_employee
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("term-employee"));
        // Made with an empty organisation and role, then given its membership by the call below,
        // which sets the status "disabled". The 409 case therefore does not depend on an earlier
        // successful termination.
        m_terminated = makeMember(m_backend, {}, {}, QStringLiteral("term-done"));
        m_backend.addMember(m_org, m_terminated.userId, QStringLiteral("employee"),
                            QStringLiteral("disabled"));
    }

    // Caller and target are names that callerIsChecked() turns into members. An empty caller
    // stands for a request without a token.
    void callerIsChecked_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        // The first three rows end in 401 because none of them carries a valid token of a user.
        // The rows that follow have a known caller, and their status depends on the caller's role
        // and on the target.
        QTest::newRow("no token") << QString() << QStringLiteral("employee") << 401;
        QTest::newRow("anon key") << QStringLiteral("anon") << QStringLiteral("employee") << 401;
        QTest::newRow("forged token") << QStringLiteral("forged") << QStringLiteral("employee") << 401;
        QTest::newRow("employee") << QStringLiteral("employee") << QStringLiteral("admin") << 403;
        // An admin may terminate others, so this 400 is about caller and target being the same
        // person and not about the role.
        QTest::newRow("admin terminating themself")
            << QStringLiteral("admin") << QStringLiteral("admin") << 400;
        QTest::newRow("admin terminating the owner")
            << QStringLiteral("admin") << QStringLiteral("owner") << 403;
        // The owner has the highest role here, so what remains to refuse is the target: 404 for
        // somebody outside the organisation, and 409 below for a member who is already disabled.
        QTest::newRow("owner terminating a stranger")
            << QStringLiteral("owner") << QStringLiteral("stranger") << 404;
        QTest::newRow("owner terminating a terminated member")
            << QStringLiteral("owner") << QStringLiteral("terminated") << 409;
    }

    // Sends one request per row and then reads the memberships back, since a refusal must also
    // leave the data alone. Slots run in the order they are declared: terminationEndsAccess()
    // later leaves another disabled row in m_org, which the loop at the end here would report, so
    // this slot has to stay ahead of it.
    void callerIsChecked()
    {
        QFETCH(QString, caller);
        QFETCH(QString, target);
        QFETCH(int, status);
        // Built by hand and not registered with the backend. The token is empty because the
        // stranger appears as a target and not as a caller.
        const Member stranger{
            QStringLiteral("x@kestrin.test"), QStringLiteral("d0000000-0000-4000-8000-0000000000ff"), {}};
        // A name that matches none of the four gives the employee, so "employee" needs no branch
        // of its own, and a misspelt name in a data row would test the employee.
        const auto member = [&](const QString &name) -> const Member & {
            return name == QLatin1String("owner")     ? m_owner
                : name == QLatin1String("admin")      ? m_admin
                : name == QLatin1String("stranger")   ? stranger
                : name == QLatin1String("terminated") ? m_terminated
                                                      : m_employee;
        };
        QString bearer;
        QList<QPair<QByteArray, QByteArray>> headers;
        // The row without a token sends an Authorization header with an empty value and leaves the
        // bearer empty.
        if (caller.isEmpty())
            headers.append(qMakePair(QByteArray("Authorization"), QByteArray()));
        else if (caller == QLatin1String("anon"))
            bearer = m_backend.anonKey();
        else if (caller == QLatin1String("forged"))
            bearer = signToken(QStringLiteral("another-secret-that-is-long-enough-to-use"),
                               Json{{"sub", m_owner.userId.toStdString()}, {"role", "authenticated"}});
        else
            bearer = member(caller).token;
        // Calls the backend directly and not through terminate(), which has no parameter for extra
        // headers.
        const auto response = m_backend.request("POST", QStringLiteral("/functions/v1/biz-terminate-member"),
                                                body(request(m_org, member(target))), bearer, headers);
        QCOMPARE(response.status, status);
        // Refusals must answer with a JSON object too, not with plain text or an empty body.
        QVERIFY(response.json().is_object());
        const Json rows
            = m_backend.select(QStringLiteral("biz_memberships"), QStringLiteral("org_id=eq.") + m_org);
        // Every request in the table is refused, so after each row the disabled member is still
        // disabled and everybody else in the organisation is still active.
        for (const auto &row : rows)
            QCOMPARE(text(row, "status"),
                     text(row, "user_id") == m_terminated.userId ? QStringLiteral("disabled")
                                                                 : QStringLiteral("active"));
    }

    // The payloads are raw bytes, because Json could not produce the first one: it has an unquoted
    // key and no end.
    void malformedBodies_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not JSON") << QByteArray("{org_id:");
        QTest::newRow("no user") << QByteArray("{\"org_id\":\"a0000000-0000-4000-8000-00000000000a\"}");
        // This parses as JSON and has both fields, but neither value has the form of an id. The
        // quote in org_id would end a string literal if the value were pasted into an SQL
        // statement.
        QTest::newRow("not an id") << QByteArray(
            "{\"org_id\":\"x'); delete from auth.users; --\",\"user_id\":\"y\"}");
    }

    // Sent with the owner's valid token, so that a 400 can be put down to the body and not to the
    // caller.
    void malformedBodies()
    {
        QFETCH(QByteArray, payload);
        const auto response = m_backend.request("POST", QStringLiteral("/functions/v1/biz-terminate-member"),
                                                payload, m_owner.token);
        QCOMPARE(response.status, 400);
        QVERIFY(response.json().contains("error"));
    }

    // Only an owner terminates an owner, so an organisation always keeps one.
    void ownersAreTerminatedOnlyByOwners()
    {
        // A separate organisation, because one of its owners really is terminated here.
        const QString org = m_backend.createOrg(QStringLiteral("Two owners"));
        const Member first = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("term-o1"));
        const Member second = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("term-o2"));
        // Works because both are active owners at this point: the caller has the required role and
        // one owner is left afterwards.
        QCOMPARE(terminate(first.token, request(org, second)).status, 200);
        // `first` is now the last owner; an admin cannot remove them.
        const Member admin = makeMember(m_backend, org, QStringLiteral("admin"), QStringLiteral("term-a"));
        QCOMPARE(terminate(admin.token, request(org, first)).status, 403);
    }

    // Two owners terminating each other at the same moment: the second waits for the first and
    // is then no longer an owner, so the organisation keeps its last owner.
    void lastOwnerStaysWhenOwnersTerminateEachOther()
    {
        const QString org = m_backend.createOrg(QStringLiteral("Owners at once"));
        const Member first = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("term-x1"));
        const Member second = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("term-x2"));
        // Runs the termination of `second` by `first` in a transaction that is still open when the
        // next request is sent. The arguments are the organisation, the person to terminate and
        // the person acting. It has to be started before the request, or the two would not
        // overlap.
        HeldTransaction held(m_backend,
                             QStringLiteral("select public.biz_terminate_member('%1', '%2', '%3')")
                                 .arg(org, second.userId, first.userId));
        // The opposite direction: `second` asks for `first` to be terminated while their own
        // termination is still pending.
        const auto response = terminate(second.token, request(org, first));
        // Without this check the 403 below could not be put down to the first termination having
        // taken effect.
        QVERIFY(held.committed());
        QCOMPARE(response.status, 403);
        // The text separates this from a 403 for an admin who goes after an owner: the caller no
        // longer counts even as an admin.
        QCOMPARE(text(response.json(), "error"), QStringLiteral("Admin required"));
        // Counted in the database, since the status code alone does not show who is left. The
        // result comes back as text, hence "1" in quotes.
        QCOMPARE(
            m_backend.sql(QStringLiteral("select count(*) from public.biz_memberships where org_id = '%1' "
                                         "and role = 'owner' and status = 'active'")
                              .arg(org)),
            QStringLiteral("1"));
    }

    // A terminated member with no other membership can neither refresh nor sign in again, and
    // their access is gone; a second termination is refused.
    void terminationEndsAccess()
    {
        const Member target
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("term-target"));
        // A second session for the target. The first is the one behind target.token, which is why
        // two revoked sessions are expected below.
        const Json session = m_backend.signIn(target.email);

        auto response = terminate(m_admin.token, request(m_org, target));
        QCOMPARE(response.status, 200);
        const Json answer = response.json();
        // at() throws when a key is missing, so an incomplete answer fails the test and does not
        // pass as false or zero.
        QCOMPARE(answer.at("ok").get<bool>(), true);
        QCOMPARE(text(answer, "status"), QStringLiteral("disabled"));
        QCOMPARE(answer.at("sign_in_refused").get<bool>(), true);
        QCOMPARE(answer.at("sessions_revoked").get<int>(), 2);
        QCOMPARE(text(answer, "email"), target.email);

        // The row is kept with a changed status and not deleted, which is what lets a second
        // attempt answer 409 and not 404.
        const Json membership = m_backend.select(QStringLiteral("biz_memberships"),
                                                 QStringLiteral("org_id=eq.") + m_org
                                                     + QStringLiteral("&user_id=eq.") + target.userId)[0];
        QCOMPARE(text(membership, "status"), QStringLiteral("disabled"));

        auto refresh = m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                         body(Json{{"refresh_token", session.at("refresh_token")}}));
        QCOMPARE(refresh.status, 400);
        // The refresh token is unknown because its session was removed; the ban shows up
        // separately in the password sign-in below.
        QCOMPARE(text(refresh.json(), "error_code"), QStringLiteral("refresh_token_not_found"));

        auto signIn
            = m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                body(Json{{"email", target.email.toStdString()}, {"password", "Passw0rd!"}}));
        QCOMPARE(signIn.status, 400);
        // The code matters more than the 400, which a wrong password would give as well.
        QCOMPARE(text(signIn.json(), "error_code"), QStringLiteral("user_banned"));

        // The access token issued earlier still gets an answer from the REST interface, but the
        // list is empty because no active membership is left to read.
        QVERIFY(m_backend
                    .request("GET", QStringLiteral("/rest/v1/biz_memberships?select=org_id&status=eq.active"),
                             {}, target.token)
                    .json()
                == Json::array());
        // The sign-in service, unlike the REST interface, refuses the old access token outright.
        QCOMPARE(m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, target.token).status, 403);

        // The owner asks this time, so the refusal cannot come from the caller's role.
        response = terminate(m_owner.token, request(m_org, target));
        QCOMPARE(response.status, 409);
        QCOMPARE(text(response.json(), "error"), QStringLiteral("Member already terminated"));
    }

    // Administrators of one organisation can neither lock a person out of another organisation
    // nor keep signing them out: the person keeps their sessions and their sign-in.
    void memberOfAnotherOrganisationKeepsSigningIn()
    {
        const QString otherOrg = m_backend.createOrg(QStringLiteral("Elsewhere"));
        const Member target
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("term-two-orgs"));
        // This second, active membership is what makes the outcome differ from
        // terminationEndsAccess().
        m_backend.addMember(otherOrg, target.userId, QStringLiteral("owner"));
        const Json session = m_backend.signIn(target.email);

        auto response = terminate(m_owner.token, request(m_org, target));
        QCOMPARE(response.status, 200);
        // The target has two sessions at this point, from makeMember() and from signIn(), yet none
        // is revoked and the sign-in stays open.
        QCOMPARE(response.json().at("sign_in_refused").get<bool>(), false);
        QCOMPARE(response.json().at("sessions_revoked").get<int>(), 0);
        // Repeating the request must not become a way to end the person's sessions; the checks
        // that follow run after both attempts.
        response = terminate(m_owner.token, request(m_org, target));
        QCOMPARE(response.status, 409);

        QCOMPARE(m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, target.token).status, 200);
        // Uses the refresh token from before the termination, which shows that the old session
        // itself survived and not merely the right to start a new one.
        const auto refresh
            = m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                body(Json{{"refresh_token", session.at("refresh_token")}}));
        QCOMPARE(refresh.status, 200);
        const Json again = m_backend.signIn(target.email);
        const auto rows = m_backend.request("GET", QStringLiteral("/rest/v1/biz_organizations?select=id"), {},
                                            text(again, "access_token"));
        // One organisation out of two is visible: the sign-in works, but it no longer opens the
        // one that ended the membership.
        QCOMPARE(rows.json().size(), size_t(1));
        QCOMPARE(text(rows.json()[0], "id"), otherOrg);
    }

    // Two organisations terminating the same person at the same moment: the second sees the
    // first's outcome, so the person, now without an active membership, is locked out.
    void simultaneousTerminationsRefuseTheSignIn()
    {
        const QString otherOrg = m_backend.createOrg(QStringLiteral("At once"));
        const Member otherOwner
            = makeMember(m_backend, otherOrg, QStringLiteral("owner"), QStringLiteral("term-other-owner"));
        const Member target
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("term-at-once"));
        // The target now has two active memberships, one for each of the overlapping terminations
        // to end.
        m_backend.addMember(otherOrg, target.userId, QStringLiteral("employee"));

        // Ends the membership in the other organisation and keeps that change uncommitted while
        // the request below ends the one in m_org. A request that decided on the state before the
        // commit would still count the other membership and leave the sign-in open.
        HeldTransaction held(m_backend,
                             QStringLiteral("select public.biz_terminate_member('%1', '%2', '%3')")
                                 .arg(otherOrg, target.userId, otherOwner.userId));
        const auto response = terminate(m_owner.token, request(m_org, target));
        QVERIFY(held.committed());
        QCOMPARE(response.status, 200);
        // True here, but false in memberOfAnotherOrganisationKeepsSigningIn(), because the other
        // membership has ended by the time this one is decided.
        QCOMPARE(response.json().at("sign_in_refused").get<bool>(), true);
        const auto signIn
            = m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                body(Json{{"email", target.email.toStdString()}, {"password", "Passw0rd!"}}));
        QCOMPARE(text(signIn.json(), "error_code"), QStringLiteral("user_banned"));
    }

    // Calls the database routine over REST with the owner's token and valid ids. The function
    // would accept the same request, so the refusal concerns the route. 42501 is PostgreSQL's code
    // for insufficient privilege.
    void onlyTheFunctionMayTerminate()
    {
        const auto response = m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_terminate_member"),
                                                body(Json{{"p_org", m_org.toStdString()},
                                                          {"p_user", m_employee.userId.toStdString()},
                                                          {"p_actor", m_owner.userId.toStdString()}}),
                                                m_owner.token);
        QCOMPARE(response.status, 403);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("42501"));
    }

    // The token is valid, so the 404 is about the name and not about the caller.
    void unknownFunction()
    {
        const auto response
            = m_backend.request("POST", QStringLiteral("/functions/v1/biz-nothing"), "{}", m_owner.token);
        QCOMPARE(response.status, 404);
    }
};

// Runs with a QCoreApplication, as nothing here needs a display. The .moc file is included because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TerminateTest)
#include "TerminateTest.moc"
