/*
 * Checks who may see, create, revoke, resend and accept invitations, by calling the backend over
 * HTTP as different members and comparing the stored rows through SQL. The organisation, its owner
 * and its admin are made once and shared by the tests, while invitees and tokens are fresh each
 * time. Invitations under test are mostly written straight into the table, which lets a test
 * choose role and expiry, and are then used through the accept and resend procedures. Refusals are
 * checked twice: by status or message, and by the row or membership that must not have changed.
 */
#include "BackendTestHelpers.h"

#include <QTest>
#include <QUuid>

using namespace backendtest;

// Invitations: an owner invitation is the owners' alone, the backend keeps an invitation's
// bookkeeping, accepting one takes the invited, confirmed address, and resending one replaces
// its link.
class InviteRulesTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    Member m_owner;
    Member m_admin;

    // Id128 gives 32 hexadecimal digits without braces or hyphens, the same length that a resent
    // token is expected to have.
    static QString newToken() { return QUuid::createUuid().toString(QUuid::Id128); }

    // An invitation written by the service role; returns its id.
    QString invite(const QString &email, const QString &role, const QString &token,
                   const QString &expiresIn = QStringLiteral("5 days"))
    {
        // The expiry is an interval added to the current time, so -1 minute stores an invitation
        // that has already run out. The values are placed between quotes as they are and must not
        // contain a single quote themselves.
        return m_backend.sql(
            QStringLiteral("insert into public.biz_invites (org_id, email, token, role, expires_at) "
                           "values ('%1', '%2', '%3', '%4', now() + interval '%5') returning id")
                .arg(m_org, email, token, role, expiresIn));
    }
    LocalBackend::Response accept(const QString &bearer, const QString &token) const
    {
        return m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_accept_invite"),
                                 body(Json{{"p_token", token.toStdString()}}), bearer);
    }

    // The organisation is passed apart from the invitation so that a test can name an invitation
    // under an organisation it does not belong to.
    LocalBackend::Response resend(const QString &bearer, const QString &orgId, const QString &inviteId) const
    {
        return m_backend.request(
            "POST", QStringLiteral("/rest/v1/rpc/biz_resend_invite"),
            body(Json{{"p_org", orgId.toStdString()}, {"p_invite", inviteId.toStdString()}}), bearer);
    }

private Q_SLOTS:
    // The organisation is new in each run, so it starts without invitations. Later tests leave
    // theirs behind, which is why most checks look a row up by its token or id.
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Invite Rules"));
        m_owner = makeMember(m_backend, m_org, QStringLiteral("owner"), QStringLiteral("inv-owner"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("inv-admin"));
    }

    // An admin neither reads, revokes nor creates an owner invitation; the owner does all three.
    void ownerInvitationsAreTheOwners()
    {
        // This test expects its invitation to be the organisation's only one for an owner. Qt Test
        // runs the slots in the order they are declared, so it has to stay ahead of resendRefused,
        // which leaves such an invitation in the same organisation.
        const QString token = newToken();
        const QString id = invite(LocalBackend::uniqueEmail(QStringLiteral("inv-next-owner")),
                                  QStringLiteral("owner"), token);
        const QString read
            = QStringLiteral("/rest/v1/biz_invites?select=token&role=eq.owner&org_id=eq.") + m_org;

        // Reading is not answered with an error: the row is simply missing from the list, so the
        // status alone would prove nothing.
        auto response = m_backend.request("GET", read, {}, m_admin.token);
        QCOMPARE(response.status, 200);
        QVERIFY2(response.json() == Json::array(), response.body.constData());

        // Asking for the representation makes the answer list the deleted rows. An empty list
        // means that the request matched nothing, and the count that follows confirms that the row
        // is still there.
        response = m_backend.request("DELETE", QStringLiteral("/rest/v1/biz_invites?id=eq.") + id, {},
                                     m_admin.token,
                                     {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
        QCOMPARE(response.status, 200);
        QVERIFY(response.json() == Json::array());
        QCOMPARE(
            m_backend.sql(QStringLiteral("select count(*) from public.biz_invites where id = '%1'").arg(id)),
            QStringLiteral("1"));

        const Json row{{"org_id", m_org.toStdString()},
                       {"email", "inv-made-owner@kestrin.test"},
                       {"token", newToken().toStdString()},
                       {"role", "owner"},
                       {"expires_at", "2026-12-31T00:00:00Z"}};
        // The same admin may create an employee invitation, as bookkeepingIsTheBackends shows, so
        // it is the owner role that is refused here.
        response
            = m_backend.request("POST", QStringLiteral("/rest/v1/biz_invites"), body(row), m_admin.token);
        QCOMPARE(response.status, 403);

        // Exactly one row with the first token also shows that the admin's refused insert left
        // nothing behind.
        response = m_backend.request("GET", read, {}, m_owner.token);
        QVERIFY(response.json() == Json::array({Json{{"token", token.toStdString()}}}));
        QCOMPARE(
            m_backend.request("DELETE", QStringLiteral("/rest/v1/biz_invites?id=eq.") + id, {}, m_owner.token)
                .status,
            204);
        QCOMPARE(
            m_backend.sql(QStringLiteral("select count(*) from public.biz_invites where id = '%1'").arg(id)),
            QStringLiteral("0"));
    }

    // Who sent an invitation, when, that it is not yet accepted and how long it lives (seven days
    // at most) are the backend's, whatever the request says.
    void bookkeepingIsTheBackends()
    {
        const QString token = newToken();
        // The last four members are all values the backend has to override: a sender other than
        // the caller, two dates in the past and an expiry centuries ahead.
        const Json row{{"org_id", m_org.toStdString()},
                       {"email", "inv-forged@kestrin.test"},
                       {"token", token.toStdString()},
                       {"role", "employee"},
                       {"invited_by", m_owner.userId.toStdString()},
                       {"created_at", "2001-01-01T00:00:00Z"},
                       {"accepted_at", "2001-01-02T00:00:00Z"},
                       {"expires_at", "2999-01-01T00:00:00Z"}};
        const auto response
            = m_backend.request("POST", QStringLiteral("/rest/v1/biz_invites"), body(row), m_admin.token);
        QCOMPARE(response.status, 201);
        // Times cannot be compared exactly, because the clock moves on between the insert and this
        // query. The creation time may therefore be up to a minute off, and the expiry has to fall
        // within the last minute before the seven-day limit.
        const QString stored = m_backend.sql(
            QStringLiteral(
                "select invited_by, accepted_at is null, abs(extract(epoch from now() - created_at)) < 60, "
                "expires_at <= now() + interval '7 days' and expires_at > now() + interval '7 days' - "
                "interval '1 minute' from public.biz_invites where token = '%1'")
                .arg(token));
        // The row comes back as one line with its columns joined by bars and booleans as t or f.
        // The sender is the admin who made the request, not the owner named in it.
        QCOMPARE(stored, m_admin.userId + QStringLiteral("|t|t|t"));

        // What the console sends (seven days from its clock) is kept as it is.
        const QString consoleToken = newToken();
        // Two minutes short of seven days, 604680 seconds instead of 604800, so a small difference
        // between the two clocks does not push the expiry over the limit, where it would be cut.
        const QString expires
            = QDateTime::currentDateTimeUtc().addSecs(7 * 24 * 3600 - 120).toString(Qt::ISODateWithMs);
        QCOMPARE(m_backend
                     .request("POST", QStringLiteral("/rest/v1/biz_invites"),
                              body(Json{{"org_id", m_org.toStdString()},
                                        {"email", "inv-console@kestrin.test"},
                                        {"token", consoleToken.toStdString()},
                                        {"role", "employee"},
                                        {"expires_at", expires.toStdString()}}),
                              m_admin.token)
                     .status,
                 201);
        // Compared as timestamps inside the database, so differences in how the two times are
        // written do not matter.
        QCOMPARE(m_backend.sql(QStringLiteral("select expires_at = '%1'::timestamptz from public.biz_invites "
                                              "where token = '%2'")
                                   .arg(expires, consoleToken)),
                 QStringLiteral("t"));
    }

    // The situation is a keyword that the test turns into setup steps. Rows that succeed leave the
    // message empty, because the test returns before it compares messages.
    void acceptInvitation_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("invited address") << QStringLiteral("invited") << 200 << QString();
        QTest::newRow("invited address in other case") << QStringLiteral("case") << 200 << QString();
        QTest::newRow("another address")
            << QStringLiteral("other") << 403 << QStringLiteral("This invitation is for another address");
        QTest::newRow("address not confirmed")
            << QStringLiteral("unconfirmed") << 403 << QStringLiteral("Confirm your e-mail address first");
        QTest::newRow("expired") << QStringLiteral("expired") << 409
                                 << QStringLiteral("This invitation has expired");
        QTest::newRow("accepted before")
            << QStringLiteral("accepted") << 409 << QStringLiteral("This invitation was already accepted");
        QTest::newRow("already a member")
            << QStringLiteral("member") << 409 << QStringLiteral("Already a member of this organisation");
        QTest::newRow("unknown token")
            << QStringLiteral("unknown") << 404 << QStringLiteral("Invitation not found");
    }

    void acceptInvitation()
    {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Without an organisation, makeMember only creates and signs in the user, so neither of
        // the two belongs to the organisation beforehand.
        const Member invitee = makeMember(m_backend, {}, {}, QStringLiteral("inv-invitee"));
        const Member stranger = makeMember(m_backend, {}, {}, QStringLiteral("inv-stranger"));
        const QString token = newToken();
        // Only the stored invitation is put in upper case; the account keeps its own spelling, so
        // the match has to ignore case.
        QString invited = situation == QLatin1String("case") ? invitee.email.toUpper() : invitee.email;
        // A disabled membership still counts as being a member. The final check makes sure that
        // accepting did not bring it back or change its role.
        if (situation == QLatin1String("member"))
            m_backend.addMember(m_org, invitee.userId, QStringLiteral("employee"),
                                QStringLiteral("disabled"));
        // For an unknown token nothing is stored, though the token sent has the usual form.
        if (situation != QLatin1String("unknown"))
            invite(invited, QStringLiteral("admin"), token,
                   situation == QLatin1String("expired") ? QStringLiteral("-1 minute")
                                                         : QStringLiteral("5 days"));
        // The invitee already holds a session from makeMember, so the confirmation is taken away
        // afterwards and has to be checked when the invitation is accepted.
        if (situation == QLatin1String("unconfirmed"))
            m_backend.sql(QStringLiteral("update auth.users set email_confirmed_at = null where id = '%1'")
                              .arg(invitee.userId));
        // Someone else accepts the invitation for real, then it is addressed to the invitee again.
        // Had it kept the first person's address, the refusal could have been about the address
        // instead of the earlier acceptance.
        if (situation == QLatin1String("accepted")) {
            const Member first = makeMember(m_backend, {}, {}, QStringLiteral("inv-first"));
            m_backend.sql(QStringLiteral("update public.biz_invites set email = '%1' where token = '%2'")
                              .arg(first.email, token));
            QCOMPARE(accept(first.token, token).status, 200);
            m_backend.sql(QStringLiteral("update public.biz_invites set email = '%1' where token = '%2'")
                              .arg(invitee.email, token));
        }

        const auto response
            = accept(situation == QLatin1String("other") ? stranger.token : invitee.token, token);
        QCOMPARE(response.status, status);
        // Looks for both users at once, so a membership given to the wrong one would show up too.
        // The person who accepted first in the accepted case is left out on purpose, as that
        // membership is expected.
        const QString membership = m_backend.sql(
            QStringLiteral("select role || '/' || status from public.biz_memberships where org_id = '%1' and "
                           "user_id in ('%2', '%3')")
                .arg(m_org, invitee.userId, stranger.userId));
        if (status == 200) {
            QCOMPARE(text(response.json(), "role"), QStringLiteral("admin"));
            QCOMPARE(membership, QStringLiteral("admin/active"));
            QCOMPARE(m_backend.sql(QStringLiteral("select accepted_at is not null from public.biz_invites "
                                                  "where token = '%1'")
                                       .arg(token)),
                     QStringLiteral("t"));
            return;
        }
        QCOMPARE(text(response.json(), "message"), message);
        // Refused callers have no membership row, which reads as empty text; only the disabled
        // member has one, and it must be as it was.
        QCOMPARE(membership,
                 situation == QLatin1String("member") ? QStringLiteral("employee/disabled") : QString());
    }

    // A resent invitation has a new token and a fresh week: the old link is dead, the new one works.
    void resendReplacesTheLink()
    {
        const Member invitee = makeMember(m_backend, {}, {}, QStringLiteral("inv-resent"));
        const QString oldToken = newToken();
        // One day is well below a week, so an expiry close to seven days after the call can only
        // come from the resend.
        const QString id
            = invite(invitee.email, QStringLiteral("employee"), oldToken, QStringLiteral("1 day"));

        const auto response = resend(m_admin.token, m_org, id);
        QCOMPARE(response.status, 200);
        const QString token = text(response.json(), "token");
        QVERIFY(token != oldToken);
        QCOMPARE(token.size(), 32);
        QCOMPARE(text(response.json(), "email"), invitee.email);
        // Ties the answer to the table: the token returned has to be the one stored, with an
        // expiry no more than a minute short of a full week.
        QCOMPARE(m_backend.sql(QStringLiteral("select token, expires_at > now() + interval '7 days' - "
                                              "interval '1 minute' from public.biz_invites where id = '%1'")
                                   .arg(id)),
                 token + QStringLiteral("|t"));

        // The old token is tried while the invitation is still open, so the 404 cannot come from
        // its having been accepted. It gets the same answer as a token that never existed.
        auto accepted = accept(invitee.token, oldToken);
        QCOMPARE(accepted.status, 404);
        QCOMPARE(text(accepted.json(), "message"), QStringLiteral("Invitation not found"));
        accepted = accept(invitee.token, token);
        QCOMPARE(accepted.status, 200);
        QCOMPARE(text(accepted.json(), "role"), QStringLiteral("employee"));
    }

    // An empty situation means an ordinary open invitation, so that only the caller is wrong; the
    // rows called as admin have a permitted caller and a problem with the invitation itself.
    void resendRefused_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("employee") << QStringLiteral("employee") << QString() << 403
                                  << QStringLiteral("Admin required");
        QTest::newRow("admin of another organisation")
            << QStringLiteral("stranger") << QString() << 403 << QStringLiteral("Admin required");
        // Here the caller is an admin of the organisation named, so the role check passes and the
        // lookup has to fail because the invitation belongs to another one.
        QTest::newRow("another organisation's invitation under this one")
            << QStringLiteral("stranger") << QStringLiteral("named under own org") << 404
            << QStringLiteral("Invitation not found");
        // Answered as not found and not as forbidden, in line with admins being unable to see
        // owner invitations at all.
        QTest::newRow("owner invitation by an admin") << QStringLiteral("admin") << QStringLiteral("owner")
                                                      << 404 << QStringLiteral("Invitation not found");
        QTest::newRow("accepted") << QStringLiteral("admin") << QStringLiteral("accepted") << 409
                                  << QStringLiteral("This invitation was already accepted");
        QTest::newRow("expired") << QStringLiteral("admin") << QStringLiteral("expired") << 409
                                 << QStringLiteral("This invitation has expired");
    }
    void resendRefused()
    {
        QFETCH(QString, caller);
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString otherOrg = m_backend.createOrg(QStringLiteral("Invite Rules Elsewhere"));
        const Member employee
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("inv-emp"));
        const Member stranger
            = makeMember(m_backend, otherOrg, QStringLiteral("admin"), QStringLiteral("inv-other"));
        const QString token = newToken();
        const QString id = invite(
            LocalBackend::uniqueEmail(QStringLiteral("inv-refused")),
            situation == QLatin1String("owner") ? QStringLiteral("owner") : QStringLiteral("employee"), token,
            situation == QLatin1String("expired") ? QStringLiteral("-1 minute") : QStringLiteral("5 days"));
        // Setting the time directly is enough here, because a resend concerns the invitation and
        // not the membership that a real acceptance would create.
        if (situation == QLatin1String("accepted"))
            m_backend.sql(
                QStringLiteral("update public.biz_invites set accepted_at = now() where id = '%1'").arg(id));

        // Any caller other than employee or stranger falls through to the shared admin, so a
        // misspelt name in the table would run as that admin.
        const Member &who = caller == QLatin1String("employee") ? employee
            : caller == QLatin1String("stranger")               ? stranger
                                                                : m_admin;
        const QString org = situation == QLatin1String("named under own org") ? otherOrg : m_org;
        const auto response = resend(who.token, org, id);
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "message"), message);
        // A refused resend must not have replaced the token either, or the link already sent out
        // would stop working.
        QCOMPARE(
            m_backend.sql(QStringLiteral("select token from public.biz_invites where id = '%1'").arg(id)),
            token);
    }

    // Signed-out callers cannot accept.
    void acceptNeedsASession()
    {
        const QString token = newToken();
        invite(QStringLiteral("inv-anon@kestrin.test"), QStringLiteral("employee"), token);
        // An empty bearer stands for a caller without a session. The query after it shows that the
        // invitation is still open, so the refusal came before anything was written.
        QCOMPARE(accept(QString(), token).status, 401);
        QCOMPARE(m_backend.sql(
                     QStringLiteral("select accepted_at is null from public.biz_invites where token = '%1'")
                         .arg(token)),
                 QStringLiteral("t"));
    }
};

QTEST_GUILESS_MAIN(InviteRulesTest)
#include "InviteRulesTest.moc"
