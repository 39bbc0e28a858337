#include "core/services/OrgService.h"
#include "core/formats/Timestamps.h"
#include "core/services/AuthService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using supabase::Json;

namespace {

// Handed to OrgService by Session and expected again at the start of the invitation links, so both
// sides of the comparison come from this one value.
const QString portal = QStringLiteral("https://portal.kestrin.test");
// The tests create users without naming a password, so this has to equal the one LocalBackend
// gives them, or every sign-in here fails.
const QString password = QStringLiteral("Passw0rd!");

// One signed-in user's services against a stand-in, as start-up would wire them.
struct Session
{
    // Talks to the backend directly. Tests that need to hold or fail answers use the other
    // constructor with a gateway's address.
    explicit Session(LocalBackend &backend)
        : Session(backend, backend.url())
    {
    }
    // Reaching the backend at `url`: a gateway in front of it.
    Session(LocalBackend &backend, const QUrl &url)
        : client(std::make_unique<supabase::Client>(url, backend.anonKey()))
        , auth(client.get())
        , org(client.get(), &auth, portal)
    {
    }

    // Signs in and loads the organisation data; false (with the test failed) when sign-in failed.
    bool signIn(const QString &email)
    {
        waitForTask(auth.init());
        const auto result = waitForTask(auth.signInWithPassword(email, password));
        // Recording the failure does not leave the test function. The false returned here does
        // that, through the QVERIFY that callers put around signIn.
        if (result.isFailed()) {
            // QFAIL contains a plain return and would not compile in a function returning bool, so
            // the function behind it is called directly.
            QTest::qFail(qPrintable(QStringLiteral("sign-in failed: ") + result.message()), __FILE__,
                         __LINE__);
            return false;
        }
        // Awaited, so that memberships, the active organisation and an administrator's roster are
        // in place when signIn returns.
        waitForTask(org.refresh());
        return true;
    }

    // The order of these three matters: auth is built from the client, and org from both. Members
    // are built from top to bottom and destroyed in reverse, so neither service outlives what it
    // points to.
    std::unique_ptr<supabase::Client> client;
    AuthService auth;
    OrgService org;
};

// Keeps the order of the memberships, which the tests on the first organisation rely on.
QStringList orgIds(const QList<OrgMembership> &memberships)
{
    QStringList ids;
    for (const OrgMembership &membership : memberships)
        ids.append(membership.orgId);
    return ids;
}

// Returns a pointer into the list passed in, or null when the user is not listed. The list must
// live as long as the pointer is used, which is why tests that keep the pointer first copy the
// roster into a local.
const RosterMember *findMember(const QList<RosterMember> &roster, const QString &userId)
{
    for (const RosterMember &member : roster) {
        if (member.userId == userId)
            return &member;
    }
    return nullptr;
}

// Builds a filter in which both conditions must hold, for example org_id=eq.A&user_id=eq.B, so the
// answer is one person's membership in one organisation.
QString userQuery(const QString &orgId, const QString &userId)
{
    return QStringLiteral("org_id=eq.") + orgId + QStringLiteral("&user_id=eq.") + userId;
}

} // namespace

class OrgServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    void membershipsWithTheirOrganisations()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("memberships"));
        const QString userId = backend.createUser(email);
        // This organisation sets its plan, seat limit and status to values other than the
        // defaults, so a service that ignored the columns and filled in defaults would be noticed.
        const QString full = backend.createOrg(
            QStringLiteral("North"), Json{{"plan_tier", "pro"}, {"seat_limit", 25}, {"status", "trial"}});
        const QString bare = backend.createOrg(QStringLiteral("Bare")); // the table's own defaults
        const QString left = backend.createOrg(QStringLiteral("Left"));
        backend.addMember(full, userId, QStringLiteral("owner"));
        backend.addMember(bare, userId, QStringLiteral("employee"));
        backend.addMember(left, userId, QStringLiteral("admin"), QStringLiteral("disabled"));

        Session session(backend);
        // Connected before sign-in, because the refresh inside signIn is what should notify. The
        // number of signals is left open here; later tests count them exactly.
        QSignalSpy changed(&session.org, &OrgService::changed);
        QVERIFY(session.signIn(email));
        QVERIFY(changed.count() >= 1);

        const QList<OrgMembership> orgs = session.org.orgs();
        QCOMPARE(orgs.size(), 2); // the disabled membership is not the user's any more
        QVERIFY(!orgIds(orgs).contains(left));
        // Tells the two organisations apart by id, so these checks do not depend on the order the
        // backend returned them in.
        for (const OrgMembership &membership : orgs) {
            if (membership.orgId == full) {
                QCOMPARE(membership.name, QStringLiteral("North"));
                QCOMPARE(membership.role, QStringLiteral("owner"));
                QCOMPARE(membership.planTier, QStringLiteral("pro"));
                QCOMPARE(membership.seatLimit, 25);
                QCOMPARE(membership.status, QStringLiteral("trial"));
                QVERIFY(membership.isAdmin());
            } else {
                QCOMPARE(membership.orgId, bare);
                QCOMPARE(membership.name, QStringLiteral("Bare"));
                QCOMPARE(membership.role, QStringLiteral("employee"));
                QCOMPARE(membership.planTier, QStringLiteral("free"));
                QCOMPARE(membership.seatLimit, 1);
                QCOMPARE(membership.status, QStringLiteral("active"));
                QVERIFY(!membership.isAdmin());
            }
        }
        // The first membership the backend returned becomes active.
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(orgs.constFirst().orgId));
        QCOMPARE(session.org.activeOrg()->orgId, orgs.constFirst().orgId);
        QCOMPARE(session.org.isAdmin(), orgs.constFirst().isAdmin());
        // After a refresh the roster is expected to be filled only if the active membership is an
        // administrator's. A switch with setActiveOrg also loads it for an employee, as
        // activeOrganisationRules shows.
        QCOMPARE(session.org.roster().isEmpty(), !orgs.constFirst().isAdmin());
    }

    void userWithoutMemberships()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("nomember"));
        m_backend->createUser(email);
        Session session(*m_backend);
        QSignalSpy changed(&session.org, &OrgService::changed);
        QVERIFY(session.signIn(email));
        // A refresh that finds nothing still notifies, and does so once: there is no organisation
        // whose roster could bring a second signal.
        QCOMPARE(changed.count(), 1);
        QVERIFY(session.org.orgs().isEmpty());
        QVERIFY(!session.org.activeOrgId());
        QVERIFY(!session.org.activeOrg());
        QVERIFY(!session.org.isAdmin());
        QVERIFY(session.org.roster().isEmpty());
        // This user is no administrator either, yet the answer is "No org" and not "Admin
        // required": the missing organisation is reported before the role is considered.
        QCOMPARE(waitForTask(
                     session.org.createInvite(QStringLiteral("x@kestrin.test"), QStringLiteral("employee"))),
                 Result<QString>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
    }

    // The first membership is the oldest, whatever order the rows have in the table: an update
    // of the older row (a role change) must not make the other organisation come up first.
    void firstMembershipIsTheOldest()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("oldest"));
        const QString userId = backend.createUser(email);
        const QString older = backend.createOrg(QStringLiteral("Older"));
        const QString newer = backend.createOrg(QStringLiteral("Newer"));
        backend.addMember(older, userId, QStringLiteral("admin"));
        backend.addMember(newer, userId, QStringLiteral("admin"));
        // PostgreSQL writes an updated row as a new version, which a read without an order may
        // well return after the untouched one. The update also puts a full day between the two
        // memberships, so their age is beyond doubt.
        backend.sql(QStringLiteral("update public.biz_memberships set created_at = now() - interval '1 day', "
                                   "role = 'owner' where org_id = '%1'")
                        .arg(older));

        Session session(backend);
        QVERIFY(session.signIn(email));
        // Compares the whole list in order, not just its first entry. The active organisation then
        // follows from the same order.
        QCOMPARE(orgIds(session.org.orgs()), (QStringList{older, newer}));
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(older));
    }

    // Walks one session through a chain of states, so the steps cannot be reordered: the expected
    // signal counts add up from the spy's creation, and later steps start from the organisation
    // the earlier ones left active.
    void activeOrganisationRules()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("active"));
        const QString userId = backend.createUser(email);
        const QString first = backend.createOrg(QStringLiteral("First"));
        const QString second = backend.createOrg(QStringLiteral("Second"));
        backend.addMember(first, userId, QStringLiteral("admin"));
        // The user is an administrator in one organisation and an employee in the other, so
        // isAdmin() and the source of the roster both change with a switch.
        backend.addMember(second, userId, QStringLiteral("employee"));

        Session session(backend);
        QVERIFY(session.signIn(email));
        const QStringList ids = orgIds(session.org.orgs());
        QCOMPARE(ids.size(), 2);
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(ids.first()));
        const QString other = ids.last();

        // Created after sign-in, so the count starts from zero and covers only the switches that
        // follow.
        QSignalSpy changed(&session.org, &OrgService::changed);
        // An id that is not among the memberships is ignored: no signal is sent and the active
        // organisation stays.
        session.org.setActiveOrg(QStringLiteral("00000000-0000-0000-0000-000000000000"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(ids.first()));

        // Switching does not look at the role; the roster follows without being awaited.
        session.org.setActiveOrg(other);
        // The first signal comes from inside setActiveOrg, before the event loop runs again. The
        // second, awaited below, comes when the roster load has ended.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(other));
        QCOMPARE(session.org.isAdmin(), other == first);
        QTRY_COMPARE(changed.count(), 2);

        // A roster load overtaken by a switch back is dropped: an employee's load (refused
        // procedure, then the membership table) is slower than an administrator's.
        const auto rosterEmailFor = [&](const QString &orgId) { return orgId == first ? email : userId; };
        // The email field reveals which load filled the roster. The procedure gives an
        // administrator the real address, while the membership table read for an employee gives
        // the user id in its place.
        QCOMPARE(session.org.roster().size(), 1);
        QCOMPARE(session.org.roster().constFirst().email, rosterEmailFor(other));
        session.org.setActiveOrg(ids.first());
        session.org.setActiveOrg(other);
        session.org.setActiveOrg(ids.first());
        // Two signals so far plus one for each of the three switches make five. None of the three
        // roster loads can have finished yet, as the event loop has not run in between.
        QCOMPARE(changed.count(), 5);
        // The sixth signal tells that a roster load has ended. More are tolerated, since the check
        // is on whose members remain and not on how often listeners were told.
        QTRY_VERIFY(changed.count() >= 6);
        QTest::qWait(500); // let the overtaken load finish
        QCOMPARE(session.org.roster().size(), 1);
        // The middle switch started a load for the other organisation. If its late answer were
        // accepted, the field would hold that organisation's value here.
        QCOMPARE(session.org.roster().constFirst().email, rosterEmailFor(ids.first()));
        session.org.setActiveOrg(other);
        QTRY_COMPARE(session.org.roster().constFirst().email, rosterEmailFor(other));

        // A refresh keeps an active organisation that is still among the memberships ...
        waitForTask(session.org.refresh());
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(other));

        // ... and falls back to the first one when it is not.
        backend.sql(
            QStringLiteral(
                "update biz_memberships set status = 'disabled' where org_id = '%1' and user_id = '%2'")
                .arg(other, userId));
        // The membership was disabled directly in the table, so the session learns of it only by
        // reading the memberships again.
        waitForTask(session.org.refresh());
        QCOMPARE(orgIds(session.org.orgs()), QStringList{ids.first()});
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(ids.first()));

        // Sign-out clears nothing; an organisation still among the memberships stays active.
        waitForTask(session.auth.signOut());
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(ids.first()));
    }

    // After a switch the previous organisation's members (and seat count) are gone before the
    // new roster loads: a failed load must not leave them standing for the new organisation.
    void switchingEmptiesTheRosterBeforeItReloads()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("switch"));
        const QString userId = backend.createUser(email);
        const QString first = backend.createOrg(QStringLiteral("First"));
        const QString second = backend.createOrg(QStringLiteral("Second"));
        backend.addMember(first, userId, QStringLiteral("owner"));
        backend.addMember(first, backend.createUser(LocalBackend::uniqueEmail(QStringLiteral("colleague"))),
                          QStringLiteral("employee"));
        backend.addMember(second, userId, QStringLiteral("owner"));

        Session session(backend);
        QVERIFY(session.signIn(email));
        // Either organisation may have come up first, so the test takes whichever is active and
        // derives the other. The roster size expected at the end depends on this choice.
        const QString active = *session.org.activeOrgId();
        const QString other = active == first ? second : first;
        QVERIFY(!session.org.roster().isEmpty());

        // Records what a listener would see at the moment of each signal. Reading the roster after
        // the switch would not show whether it was already empty when the signal went out.
        QList<qsizetype> rosterSizeWhenNotified;
        connect(&session.org, &OrgService::changed, this,
                [&] { rosterSizeWhenNotified.append(session.org.roster().size()); });
        session.org.setActiveOrg(other);
        // Checked before the event loop runs: one signal so far, and the roster was empty when it
        // was sent.
        QCOMPARE(rosterSizeWhenNotified, QList<qsizetype>{0});
        QCOMPARE(session.org.activeSeatCount(), 0);
        QTRY_COMPARE(rosterSizeWhenNotified.size(), 2);
        // The first organisation has its owner and a colleague, the second the owner alone. Both
        // sizes differ from the zero seen at the first signal.
        QCOMPARE(session.org.roster().size(), other == first ? 2 : 1);
        // The lambda refers to local variables, and the list it appends to is destroyed before the
        // session. Disconnecting keeps a late signal from writing to it.
        disconnect(&session.org, &OrgService::changed, this, nullptr);
    }

    // An administrator's roster comes with real addresses and includes disabled members. They stay
    // visible but take no seat.
    void rosterThroughTheProcedure()
    {
        LocalBackend &backend = *m_backend;
        const QString ownerEmail = LocalBackend::uniqueEmail(QStringLiteral("owner"));
        const QString employeeEmail = LocalBackend::uniqueEmail(QStringLiteral("employee"));
        const QString disabledEmail = LocalBackend::uniqueEmail(QStringLiteral("disabled"));
        const QString ownerId = backend.createUser(ownerEmail);
        const QString employeeId = backend.createUser(employeeEmail);
        const QString disabledId = backend.createUser(disabledEmail);
        const QString orgId = backend.createOrg(QStringLiteral("Roster Org"));
        backend.addMember(orgId, ownerId, QStringLiteral("owner"));
        backend.addMember(orgId, employeeId, QStringLiteral("employee"));
        backend.addMember(orgId, disabledId, QStringLiteral("admin"), QStringLiteral("disabled"));

        Session session(backend);
        QVERIFY(session.signIn(ownerEmail));
        const QList<RosterMember> roster = session.org.roster();
        QCOMPARE(roster.size(), 3);
        const RosterMember *owner = findMember(roster, ownerId);
        const RosterMember *employee = findMember(roster, employeeId);
        const RosterMember *disabled = findMember(roster, disabledId);
        // Checked before the pointers are used, so a missing member fails the test here instead of
        // crashing it.
        QVERIFY(owner && employee && disabled);
        QCOMPARE(owner->email, ownerEmail);
        QCOMPARE(owner->role, QStringLiteral("owner"));
        QCOMPARE(employee->email, employeeEmail);
        QCOMPARE(employee->status, QStringLiteral("active"));
        QCOMPARE(disabled->email, disabledEmail);
        QCOMPARE(disabled->role, QStringLiteral("admin"));
        QCOMPARE(disabled->status, QStringLiteral("disabled"));
        // Three members are listed, but the disabled one is not counted.
        QCOMPARE(session.org.activeSeatCount(), 2);
    }

    // More members than the backend answers in one read, joined in one statement (so at one
    // time), and one more joining between two pages of a reload: each member is listed once.
    void rosterBeyondTheCapIsWhole()
    {
        LocalBackend &backend = *m_backend;
        const QString ownerEmail = LocalBackend::uniqueEmail(QStringLiteral("bigowner"));
        const QString ownerId = backend.createUser(ownerEmail);
        const QString orgId = backend.createOrg(QStringLiteral("Big Org"), Json{{"seat_limit", 5000}});
        backend.addMember(orgId, ownerId, QStringLiteral("owner"));
        // Inserts users and memberships in one statement; random addresses keep repeated calls
        // from colliding. The chained arg() calls fill the lowest remaining marker first, so the
        // number goes to %1 and the organisation to %2.
        const auto addMembers = [&](int count) {
            backend.sql(QStringLiteral("with u as (insert into auth.users (email) select 'bulk-' || "
                                       "gen_random_uuid() || '@kestrin.test' from generate_series(1, %1) "
                                       "returning id) insert into public.biz_memberships (org_id, user_id) "
                                       "select '%2', id from u")
                            .arg(count)
                            .arg(orgId));
        };
        addMembers(1100);
        // The list's size alone could look right with one member missing and another listed twice.
        // Comparing it with the number of different ids rules that out.
        const auto distinctIds = [](const QList<RosterMember> &roster) {
            QStringList ids;
            for (const RosterMember &member : roster)
                ids.append(member.userId);
            ids.removeDuplicates();
            return ids.size();
        };

        GatewayProxy gateway(backend.url());
        Session session(backend, gateway.url());
        QVERIFY(session.signIn(ownerEmail));
        // The 1100 members added in bulk plus the owner. This first load goes through the gateway
        // undisturbed.
        QCOMPARE(session.org.roster().size(), 1101);
        QCOMPARE(distinctIds(session.org.roster()), 1101);

        // Set after the first load is complete, so only the reload below is stopped on its way.
        gateway.holdAnswers();
        // A QCoro task starts running when it is created, so the reload is already under way
        // although nothing awaits it yet.
        QCoro::Task<void> reloading = session.org.refreshRoster();
        // Runs the event loop until the gateway is holding an answer to the reload. Adding the
        // member before that point would not place it in the middle of the paging.
        QTRY_VERIFY(gateway.heldAnswerCount() > 0);
        addMembers(1);
        // Has to come before the wait below, which could not end while the answers are held back.
        gateway.releaseAnswers();
        waitForTask(std::move(reloading));
        // The late member is there as well: 1101 and one more. A page boundary shifted by the
        // insertion must neither drop nor repeat anyone.
        QCOMPARE(session.org.roster().size(), 1102);
        QCOMPARE(distinctIds(session.org.roster()), 1102);
        QVERIFY(!session.org.rosterService()->loadError());
    }

    // A reload that fails keeps the members shown and says why, rather than emptying the list.
    void failedRosterReloadKeepsTheMembers()
    {
        LocalBackend &backend = *m_backend;
        const QString ownerEmail = LocalBackend::uniqueEmail(QStringLiteral("failowner"));
        const QString ownerId = backend.createUser(ownerEmail);
        const QString employeeId
            = backend.createUser(LocalBackend::uniqueEmail(QStringLiteral("failemployee")));
        const QString orgId = backend.createOrg(QStringLiteral("Failing Org"));
        backend.addMember(orgId, ownerId, QStringLiteral("owner"));
        backend.addMember(orgId, employeeId, QStringLiteral("employee"));

        // Session is given the gateway's address, so that the backend can appear to fail while its
        // rows stay intact. The owner and the employee are loaded before the failure is switched
        // on.
        GatewayProxy gateway(backend.url());
        Session session(backend, gateway.url());
        QVERIFY(session.signIn(ownerEmail));
        QCOMPARE(session.org.roster().size(), 2);

        QSignalSpy changed(&session.org, &OrgService::changed);
        gateway.setFailure(503);
        waitForTask(session.org.refreshRoster());
        QCOMPARE(session.org.roster().size(), 2);
        const std::optional<QString> error = session.org.rosterService()->loadError();
        QVERIFY(error);
        QVERIFY2(!error->isEmpty(), qPrintable(*error));
        // Listeners are also told about a load that failed. Otherwise a view would not know that
        // there is an error to show.
        QCOMPARE(changed.size(), 1);

        // Turns the failure off again. The next successful load has to clear the error of the
        // previous one.
        gateway.setFailure(0);
        waitForTask(session.org.refreshRoster());
        QCOMPARE(session.org.roster().size(), 2);
        QVERIFY(!session.org.rosterService()->loadError());
    }

    // A backend without the roster procedure: the membership table lists every member, the
    // disabled ones too, with the user id where the address would be.
    void rosterFallsBackWhenTheProcedureIsMissing()
    {
        // This test and organisationValuesMissing share the altered backend, so they too keep to
        // their own users and organisations. The fixture owns it; the pointer is only borrowed.
        LocalBackend *backend = olderSchema();
        QVERIFY(backend);
        const QString ownerEmail = LocalBackend::uniqueEmail(QStringLiteral("fallback"));
        const QString ownerId = backend->createUser(ownerEmail);
        const QString employeeId
            = backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("fbemployee")));
        const QString disabledId
            = backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("fbdisabled")));
        const QString orgId = backend->createOrg(QStringLiteral("Fallback Org"));
        backend->addMember(orgId, ownerId, QStringLiteral("owner"));
        backend->addMember(orgId, employeeId, QStringLiteral("employee"));
        backend->addMember(orgId, disabledId, QStringLiteral("employee"), QStringLiteral("disabled"));

        // The owner is an administrator, so the roster is asked for at sign-in and has to come
        // from the table, as the procedure has been dropped here.
        Session session(*backend);
        QVERIFY(session.signIn(ownerEmail));
        const QList<RosterMember> roster = session.org.roster();
        QCOMPARE(roster.size(), 3);
        for (const QString &id : {ownerId, employeeId, disabledId}) {
            const RosterMember *member = findMember(roster, id);
            QVERIFY(member);
            // The table has no address to give, so the id stands in the email field. Code that
            // shows or uses that field must expect either.
            QCOMPARE(member->email, id);
        }
        QCOMPARE(findMember(roster, ownerId)->role, QStringLiteral("owner"));
        QCOMPARE(findMember(roster, disabledId)->status, QStringLiteral("disabled"));
        // Counting seats works from the status alone, so it gives the same result for a roster
        // read from the table: owner and employee, without the disabled member.
        QCOMPARE(session.org.activeSeatCount(), 2);
    }

    // Values the current schema never leaves empty may be null in an older one: each takes its
    // default.
    void organisationValuesMissing()
    {
        LocalBackend *backend = olderSchema();
        QVERIFY(backend);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("nulls"));
        const QString userId = backend->createUser(email);
        const QString orgId
            = backend->createOrg(QStringLiteral("Nulls"),
                                 Json{{"plan_tier", nullptr}, {"seat_limit", nullptr}, {"status", nullptr}});
        backend->addMember(orgId, userId, QStringLiteral("admin"));
        // createOrg takes a name, so the null is written afterwards. The other three are passed as
        // explicit nulls, because a column left out would take the table's default and nothing
        // would be missing.
        backend->sql(QStringLiteral("update biz_organizations set name = null where id = '%1'").arg(orgId));

        Session session(*backend);
        QVERIFY(session.signIn(email));
        QCOMPARE(session.org.orgs().size(), 1);
        const OrgMembership membership = session.org.orgs().constFirst();
        QCOMPARE(membership.orgId, orgId);
        // The name has a default of its own, "Org". The plan, seat limit and status below fall
        // back to the values that the current schema gives a new organisation.
        QCOMPARE(membership.name, QStringLiteral("Org"));
        QCOMPARE(membership.role, QStringLiteral("admin"));
        QCOMPARE(membership.planTier, QStringLiteral("free"));
        QCOMPARE(membership.seatLimit, 1);
        QCOMPARE(membership.status, QStringLiteral("active"));
        QVERIFY(session.org.isAdmin());
    }

    void invitationRow()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("inviter"));
        const QString userId = backend.createUser(email);
        const QString orgId = backend.createOrg(QStringLiteral("Invite Org"));
        backend.addMember(orgId, userId, QStringLiteral("admin"));

        Session session(backend);
        QVERIFY(session.signIn(email));
        // A fixed "now" with microseconds, so the stored expiry can be compared exactly. It lies a
        // second in the past: the backend caps an expiry at its own now() + 7 days, so a client
        // clock ahead of the server's would see its expiry clamped.
        const auto now = std::chrono::system_clock::now();
        // Cuts the time to whole seconds, goes back one and adds 123456 microseconds: 12:00:05.7
        // becomes 12:00:04.123456. The result always lies between about 0.88 and 1.88 seconds in
        // the past.
        const auto fixed = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(1)
            + std::chrono::microseconds(123456);
        session.org.setClock([fixed] { return fixed; });

        // The address is passed in upper case with spaces and a tab around it. The row must hold
        // it trimmed and in lower case.
        const QString invitee = LocalBackend::uniqueEmail(QStringLiteral("Invitee"));
        const Result<QString> invite = waitForTask(session.org.createInvite(
            QStringLiteral("  ") + invitee.toUpper() + QStringLiteral(" \t"), QStringLiteral("admin")));
        QVERIFY(invite.isDone());
        const QString &link = invite.value();
        const QString prefix = portal + QStringLiteral("/lorvix/portal.html?invite=");
        QVERIFY2(link.startsWith(prefix), qPrintable(link));
        const QString token = link.mid(prefix.size());
        // At least 32 lower-case hex digits, which is room for 128 bits, and nothing else that
        // would need escaping in a link.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32,}$")).match(token).hasMatch(),
                 qPrintable(token));
        // Reads the token back the way a page receiving the link would, through URL parsing and
        // not by cutting the text.
        QCOMPARE(QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("invite")), token);

        const Json rows = backend.select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.") + token);
        QCOMPARE(rows.size(), size_t(1));
        const Json &row = rows.at(0);
        QCOMPARE(QString::fromStdString(row.at("org_id").get<std::string>()), orgId);
        QCOMPARE(QString::fromStdString(row.at("email").get<std::string>()), invitee.toLower());
        QCOMPARE(QString::fromStdString(row.at("role").get<std::string>()), QStringLiteral("admin"));
        // Exactly seven days after "now", to the microsecond, in UTC.
        const QString stored
            = backend
                  .sql(QStringLiteral("select to_char(expires_at at time zone 'UTC', "
                                      "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') from biz_invites "
                                      "where token = '%1'")
                           .arg(token))
                  .trimmed();
        // 604800 seconds are 7 x 24 x 3600. The SQL pattern prints six decimals, a literal T and a
        // literal Z, so the two texts can be compared character by character.
        QCOMPARE(stored, timestamps::utcIso(fixed + std::chrono::seconds(604800)));

        // Every invitation has its own token.
        const Result<QString> second = waitForTask(session.org.createInvite(
            LocalBackend::uniqueEmail(QStringLiteral("next")), QStringLiteral("employee")));
        QVERIFY(second.isDone());
        QVERIFY(second.value() != link);
    }

    void employeeCannotInvite()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("noinvite"));
        const QString userId = backend.createUser(email);
        const QString orgId = backend.createOrg(QStringLiteral("No Invite Org"));
        backend.addMember(orgId, userId, QStringLiteral("employee"));

        Session session(backend);
        QVERIFY(session.signIn(email));
        // Makes sure there is an active organisation, so the refusal below is about the role and
        // not about a missing organisation.
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(orgId));
        QCOMPARE(waitForTask(
                     session.org.createInvite(QStringLiteral("x@kestrin.test"), QStringLiteral("employee"))),
                 Result<QString>::failed(FailureKind::NotPermitted, QStringLiteral("Admin required")));
        // A refusal reported to the caller is not enough; the table must hold no invitation for
        // this organisation either.
        QCOMPARE(backend.select(QStringLiteral("biz_invites"), QStringLiteral("org_id=eq.") + orgId).size(),
                 size_t(0));
    }

    // Invitations still waiting: listed with their link, revoked for good; accepted and expired
    // ones are neither listed nor revocable.
    void pendingInvitations()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("pending"));
        const QString userId = backend.createUser(email);
        const QString orgId = backend.createOrg(QStringLiteral("Pending Org"));
        const QString otherOrgId = backend.createOrg(QStringLiteral("Other Pending Org"));
        backend.addMember(orgId, userId, QStringLiteral("admin"));
        // The user is an administrator in both organisations. When the other one's invitation
        // cannot be revoked later, the reason is therefore the active organisation and not a
        // missing role.
        backend.addMember(otherOrgId, userId, QStringLiteral("admin"));

        const auto now = std::chrono::system_clock::now();
        // Gives a time relative to the test's start in the form the backend stores, so -1 hour
        // makes an expired invitation and 24 hours an open one.
        const auto at
            = [now](std::chrono::hours offset) { return timestamps::utcIso(now + offset).toStdString(); };
        // Rows of one insert name the same columns.
        backend.insert(QStringLiteral("biz_invites"),
                       Json::array({{{"org_id", orgId.toStdString()},
                                     {"email", "expired@kestrin.test"},
                                     {"token", "expired-token-" + userId.toStdString()},
                                     {"expires_at", at(std::chrono::hours(-1))},
                                     {"accepted_at", nullptr}},
                                    {{"org_id", orgId.toStdString()},
                                     {"email", "accepted@kestrin.test"},
                                     {"token", "accepted-token-" + userId.toStdString()},
                                     {"expires_at", at(std::chrono::hours(24))},
                                     {"accepted_at", at(std::chrono::hours(-2))}},
                                    {{"org_id", otherOrgId.toStdString()},
                                     {"email", "elsewhere@kestrin.test"},
                                     {"token", "elsewhere-token-" + userId.toStdString()},
                                     {"expires_at", at(std::chrono::hours(24))},
                                     {"accepted_at", nullptr}}}));

        Session session(backend);
        QVERIFY(session.signIn(email));
        // Both memberships could come up first, so the test chooses the active organisation
        // itself.
        session.org.setActiveOrg(orgId);
        // Three invitations exist, yet none qualifies: one has expired, one was accepted and one
        // belongs elsewhere.
        QVERIFY(waitForTask(session.org.pendingInvites()).isEmpty());

        const QString first = LocalBackend::uniqueEmail(QStringLiteral("first"));
        const QString second = LocalBackend::uniqueEmail(QStringLiteral("second"));
        const Result<QString> firstInvite
            = waitForTask(session.org.createInvite(first, QStringLiteral("employee")));
        // The later invitation expires later: the list runs from the one that expires first.
        session.org.setClock([now] { return now + std::chrono::minutes(1); });
        // The clock is a minute ahead for this invitation. Should the backend cap the expiry at
        // its own time plus seven days, it still ends later than the first, because the backend's
        // time has moved on since.
        const Result<QString> secondInvite
            = waitForTask(session.org.createInvite(second, QStringLiteral("admin")));
        QVERIFY(firstInvite.isDone() && secondInvite.isDone());
        // Takes the extra minute back, so it does not carry over into the calls that follow.
        session.org.setClock([now] { return now; });

        QList<PendingInvite> pending = waitForTask(session.org.pendingInvites());
        QCOMPARE(pending.size(), 2);
        QCOMPARE(pending[0].email, first.toLower());
        QCOMPARE(pending[0].role, QStringLiteral("employee"));
        // The list holds tokens, not links. Building a link from the token has to give exactly
        // what createInvite returned.
        QCOMPARE(session.org.inviteLink(pending[0].token), firstInvite.value());
        QCOMPARE(pending[1].email, second.toLower());
        QCOMPARE(pending[1].role, QStringLiteral("admin"));
        QCOMPARE(session.org.inviteLink(pending[1].token), secondInvite.value());
        QCOMPARE(pending[0].expiresAt.timeSpec(), Qt::UTC);
        // The time left must lie above 604680 and at most at 604800 seconds. The lower bound
        // allows two minutes for the test to run; the upper one holds because time has passed
        // since the expiry was set.
        const qint64 expiresIn = QDateTime::currentDateTimeUtc().secsTo(pending[0].expiresAt);
        QVERIFY2(expiresIn > 604800 - 120 && expiresIn <= 604800, qPrintable(QString::number(expiresIn)));

        // Revoked: the row and with it the token are gone.
        QCOMPARE(waitForTask(session.org.revokeInvite(pending[0].id)), Result<>::done());
        // Looked up by token, since that is what a link carries: once the row is gone, the old
        // link leads to nothing.
        QCOMPARE(backend.select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.") + pending[0].token)
                     .size(),
                 size_t(0));
        const QList<PendingInvite> afterRevoke = waitForTask(session.org.pendingInvites());
        QCOMPARE(afterRevoke.size(), 1);
        QCOMPARE(afterRevoke[0].id, pending[1].id);
        // There is no row left to delete. This has to be reported as a failure, or the caller
        // would believe an invitation had just been withdrawn.
        const Result<> again = waitForTask(session.org.revokeInvite(pending[0].id));
        QVERIFY2(again.isFailed() && !again.message().isEmpty(), "a second revocation was reported as done");

        // Accepted or expired: refused by the backend, and the row stays.
        for (const char *kind : {"expired", "accepted"}) {
            // Rebuilds the tokens given to the rows above, where the user's id keeps them apart
            // from other runs on the shared backend.
            const QString token = QString::fromLatin1(kind) + QStringLiteral("-token-") + userId;
            const Json rows
                = backend.select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.") + token);
            QCOMPARE(rows.size(), size_t(1));
            const Result<> refused = waitForTask(
                session.org.revokeInvite(QString::fromStdString(rows[0].at("id").get<std::string>())));
            QVERIFY2(refused.isFailed() && !refused.message().isEmpty(), kind);
            // A failure message alone would not show that the row was spared, so it is looked up
            // again.
            QCOMPARE(
                backend.select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.") + token).size(),
                size_t(1));
        }

        // Another organisation's invitation is not this one's to list or revoke.
        const Json elsewhere = backend.select(QStringLiteral("biz_invites"),
                                              QStringLiteral("token=eq.elsewhere-token-") + userId);
        // The id is real and the user administers that organisation, but it is not the active one.
        // Revoking works within the active organisation only.
        QVERIFY(waitForTask(session.org.revokeInvite(
                                QString::fromStdString(elsewhere[0].at("id").get<std::string>())))
                    .isFailed());
        QCOMPARE(
            backend
                .select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.elsewhere-token-") + userId)
                .size(),
            size_t(1));
    }

    // Pending invitations read newest first in pages whose boundaries fall among invitations
    // created at one instant: each appears once, in the backend's order; the count covers them
    // all, however many pages were read.
    void invitationsInKeysetPagesWithAnExactCount()
    {
        LocalBackend &backend = *m_backend;
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("invitepages"));
        const QString orgId = backend.createOrg(QStringLiteral("Invite Pages Org"));
        const QString otherOrgId = backend.createOrg(QStringLiteral("Other Invite Pages Org"));
        // Three callers are prepared: the owner who reads the pages, an employee of the same
        // organisation, and the owner of another one. The last two are for the count at the end.
        backend.addMember(orgId, backend.createUser(email), QStringLiteral("owner"));
        const QString outsiderEmail = LocalBackend::uniqueEmail(QStringLiteral("invitepagesoutsider"));
        backend.addMember(otherOrgId, backend.createUser(outsiderEmail), QStringLiteral("owner"));
        const QString employeeEmail = LocalBackend::uniqueEmail(QStringLiteral("invitepagesemployee"));
        backend.addMember(orgId, backend.createUser(employeeEmail), QStringLiteral("employee"));
        // 120 pending: 30 one second apart, then 90 at one instant (both page boundaries fall
        // among them); expired, accepted and another organisation's invitations at that instant.
        backend.sql(
            QStringLiteral(
                "insert into public.biz_invites (org_id, email, token, expires_at, accepted_at, created_at)"
                " select case when g > 130 then '%2'::uuid else '%1'::uuid end,"
                " 'p' || g || '@pages.test', '%1-' || g,"
                " case when g between 121 and 125 then now() - interval '1 hour'"
                " else now() + interval '1 day' end,"
                " case when g between 126 and 130 then now() else null end,"
                " timestamptz '2026-06-01 00:00:00+00' + case when g <= 30 then g else 0 end * interval '1 "
                "second'"
                " from generate_series(1, 133) g")
                .arg(orgId, otherOrgId));
        // The backend's own order is the yardstick, because it generates the ids that decide
        // between invitations of one instant. Of the 133 rows, 121 to 125 are expired, 126 to 130
        // accepted and 131 to 133 belong elsewhere, which leaves 120.
        const QStringList expected
            = backend
                  .sql(QStringLiteral(
                           "select id from public.biz_invites where org_id = '%1' and accepted_at is null"
                           " and expires_at > now() order by created_at desc, id desc")
                           .arg(orgId))
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(expected.size(), 120);

        Session session(backend);
        QVERIFY(session.signIn(email));
        session.org.setActiveOrg(orgId);
        RosterService *roster = session.org.rosterService();
        QStringList read;
        QList<int> pageSizes;
        // A null value asks for the first page. Afterwards it holds the key of the last row read,
        // and the next page continues behind it.
        Json after;
        for (bool more = true; more;) {
            const KeysetPage page = waitForTask(roster->invitePage(after, 50));
            pageSizes.append(int(page.rows.size()));
            for (const RowMap &row : page.rows)
                read.append(RosterService::inviteFromRow(row).id);
            after = page.last;
            more = page.more;
            // A position that does not advance would keep the loop going for ever; reaching a
            // fifth page ends the test instead.
            QVERIFY(pageSizes.size() < 5);
        }
        // Newest first, page one holds the 30 single seconds and 20 of the 90 that share an
        // instant, page two the next 50, page three the last 20. Both boundaries thus need the id
        // to decide.
        QCOMPARE(pageSizes, (QList<int>{50, 50, 20}));
        QCOMPARE(read, expected);
        // Larger than a page, so the number cannot come from the rows of a single read.
        QCOMPARE(waitForTask(roster->pendingInviteCount()), qsizetype(120));

        // The count is the organisation's owners' and admins' to ask for.
        Session employee(backend);
        QVERIFY(employee.signIn(employeeEmail));
        employee.org.setActiveOrg(orgId);
        // For an employee the service answers zero rather than an error, although 120 are waiting.
        QCOMPARE(waitForTask(employee.org.rosterService()->pendingInviteCount()), qsizetype(0));
        Session outsider(backend);
        QVERIFY(outsider.signIn(outsiderEmail));
        // Now the same question goes straight to the backend's procedure, past the service. The
        // outsider is an owner, but of another organisation, so being an owner somewhere must not
        // be enough.
        for (Session *caller : {&employee, &outsider}) {
            Json params = Json::object();
            params["p_org"] = orgId.toStdString();
            try {
                // The refusal is expected as an exception. If the call returns, the next line
                // fails the test.
                waitForTask(caller->client->rpc(QStringLiteral("biz_pending_invite_count"), params));
                QFAIL("the count was given to someone who is no admin of the organisation");
            } catch (const supabase::Error &error) {
                // The status is checked too, so another error, such as an unknown procedure, does
                // not pass for a refusal.
                QCOMPARE(error.status(), 403);
            }
        }
    }

    void employeeSeesNoInvitations()
    {
        LocalBackend &backend = *m_backend;
        const QString adminEmail = LocalBackend::uniqueEmail(QStringLiteral("inviteowner"));
        const QString employeeEmail = LocalBackend::uniqueEmail(QStringLiteral("invitereader"));
        const QString orgId = backend.createOrg(QStringLiteral("Hidden Invites Org"));
        backend.addMember(orgId, backend.createUser(adminEmail), QStringLiteral("owner"));
        backend.addMember(orgId, backend.createUser(employeeEmail), QStringLiteral("employee"));

        Session admin(backend);
        QVERIFY(admin.signIn(adminEmail));
        QVERIFY(waitForTask(admin.org.createInvite(LocalBackend::uniqueEmail(QStringLiteral("hidden")),
                                                   QStringLiteral("employee")))
                    .isDone());
        // The employee could not find out the id alone. Taking it from the owner's list makes the
        // attempts below aim at an invitation that exists.
        const QList<PendingInvite> listed = waitForTask(admin.org.pendingInvites());
        QCOMPARE(listed.size(), 1);

        Session employee(backend);
        QVERIFY(employee.signIn(employeeEmail));
        QVERIFY(waitForTask(employee.org.pendingInvites()).isEmpty());
        // Knowing the id does not help: the service must report a failure to an employee.
        QVERIFY(waitForTask(employee.org.revokeInvite(listed[0].id)).isFailed());
        // Past the console's own check, the backend deletes nothing for an employee either.
        auto remove = employee.client->from(QStringLiteral("biz_invites"));
        // Asking for the deleted ids makes the backend answer with the rows it removed. Without
        // that, a deletion that matched nothing would look like one that worked.
        remove.remove().eq(QStringLiteral("id"), listed[0].id).returning(QStringLiteral("id"));
        const Json removed = waitForTask(remove.execute());
        // The refusal appears as an empty array and not as an error, because the row is simply out
        // of the employee's reach.
        QVERIFY2(removed.is_array() && removed.empty(), removed.dump().c_str());
        // The row is read outside the employee's session, as the empty answer alone would not
        // prove that it still exists.
        QCOMPARE(
            backend.select(QStringLiteral("biz_invites"), QStringLiteral("id=eq.") + listed[0].id).size(),
            size_t(1));
    }

    void roleChangeAndDeactivation()
    {
        LocalBackend &backend = *m_backend;
        const QString adminEmail = LocalBackend::uniqueEmail(QStringLiteral("changer"));
        const QString adminId = backend.createUser(adminEmail);
        const QString memberId = backend.createUser(LocalBackend::uniqueEmail(QStringLiteral("changed")));
        const QString orgId = backend.createOrg(QStringLiteral("Change Org"));
        backend.addMember(orgId, adminId, QStringLiteral("owner"));
        backend.addMember(orgId, memberId, QStringLiteral("employee"));

        Session session(backend);
        QVERIFY(session.signIn(adminEmail));
        // Starts counting after sign-in, so the two changes below account for the signals one by
        // one.
        QSignalSpy changed(&session.org, &OrgService::changed);

        QCOMPARE(waitForTask(session.org.updateMemberRole(memberId, QStringLiteral("admin"))),
                 Result<>::done());
        QCOMPARE(changed.count(), 1); // the roster was reloaded before the result came back
        Json rows = backend.select(QStringLiteral("biz_memberships"), userQuery(orgId, memberId));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.at(0).at("role").get<std::string>(), std::string("admin"));
        // Taken from the session's roster without another refresh, which shows that the change
        // itself brought the new role in.
        QCOMPARE(findMember(session.org.roster(), memberId)->role, QStringLiteral("admin"));

        QCOMPARE(waitForTask(session.org.deactivateMember(memberId)), Result<>::done());
        QCOMPARE(changed.count(), 2);
        rows = backend.select(QStringLiteral("biz_memberships"), userQuery(orgId, memberId));
        // Deactivating changes the status and nothing else: the row stays, and so does the role of
        // administrator given just before.
        QCOMPARE(rows.at(0).at("status").get<std::string>(), std::string("disabled"));
        QCOMPARE(rows.at(0).at("role").get<std::string>(), std::string("admin"));
        QCOMPARE(findMember(session.org.roster(), memberId)->status, QStringLiteral("disabled"));
        // Only the owner is left, since the disabled member stays in the roster but gives the seat
        // back.
        QCOMPARE(session.org.activeSeatCount(), 1);

        // Somebody who is not a member of the organisation: nothing changes, and it says so.
        const QString stranger = backend.createUser(LocalBackend::uniqueEmail(QStringLiteral("stranger")));
        // The account exists but has no membership here, so the update matches no row. An answer
        // without an error must not be mistaken for success.
        const auto result = waitForTask(session.org.updateMemberRole(stranger, QStringLiteral("admin")));
        QVERIFY(result.isFailed());
        QVERIFY(!result.message().isEmpty());
    }

    // The console offers these changes to administrators only; the backend decides. An
    // employee's attempt must neither change the row nor be reported as done.
    void backendRefusesAnEmployeesChange()
    {
        LocalBackend &backend = *m_backend;
        const QString employeeEmail = LocalBackend::uniqueEmail(QStringLiteral("refused"));
        const QString employeeId = backend.createUser(employeeEmail);
        const QString ownerId = backend.createUser(LocalBackend::uniqueEmail(QStringLiteral("refusedowner")));
        const QString orgId = backend.createOrg(QStringLiteral("Refusing Org"));
        backend.addMember(orgId, ownerId, QStringLiteral("owner"));
        backend.addMember(orgId, employeeId, QStringLiteral("employee"));

        Session session(backend);
        QVERIFY(session.signIn(employeeEmail));
        QCOMPARE(session.org.activeOrgId(), std::optional<QString>(orgId));
        // Confirms the session really is an employee's. The calls below are made all the same and
        // must come back as failures.
        QVERIFY(!session.org.isAdmin());

        // Tries both the employee's own row, which would be a self-promotion, and the owner's,
        // which would lock the owner out.
        for (const QString &target : {employeeId, ownerId}) {
            const auto promote = waitForTask(session.org.updateMemberRole(target, QStringLiteral("owner")));
            QVERIFY2(promote.isFailed() && !promote.message().isEmpty(),
                     "a refused role change was reported as done");
            const auto deactivate = waitForTask(session.org.deactivateMember(target));
            QVERIFY2(deactivate.isFailed() && !deactivate.message().isEmpty(),
                     "a refused deactivation was reported as done");
        }
        // Reads both rows outside the session after the four attempts, so a change that was
        // reported as failed but carried out would show up.
        const Json rows
            = backend.select(QStringLiteral("biz_memberships"),
                             QStringLiteral("org_id=eq.") + orgId + QStringLiteral("&order=role"));
        QCOMPARE(rows.size(), size_t(2));
        for (const Json &row : rows) {
            // Picks the expected role by user id, so the check does not depend on the order of the
            // two rows.
            const bool isOwner = row.at("user_id").get<std::string>() == ownerId.toStdString();
            QCOMPARE(row.at("role").get<std::string>(), std::string(isOwner ? "owner" : "employee"));
            QCOMPARE(row.at("status").get<std::string>(), std::string("active"));
        }
    }

private:
    // A private stand-in with a changed schema (never the shared one): no roster procedure,
    // and organisation columns that allow nulls. Started once, for the tests that need it.
    LocalBackend *olderSchema()
    {
        // Whichever test asks first starts the backend; the other gets the same one, schema
        // changes and earlier rows included.
        if (!m_olderSchema) {
            m_olderSchema = LocalBackend::startPrivate();
            // PostgreSQL accepts a function's name without its arguments as long as the name is
            // not overloaded. The columns have to lose "not null" before organisationValuesMissing
            // can store its nulls.
            m_olderSchema->sql(
                QStringLiteral("drop function public.biz_org_roster; "
                               "alter table public.biz_organizations alter column name drop not null, "
                               "alter column plan_tier drop not null, alter column seat_limit drop not null, "
                               "alter column status drop not null"));
        }
        return m_olderSchema.get();
    }

    std::unique_ptr<LocalBackend> m_backend;
    // Null until olderSchema() is first called, so tests go through that function and do not use
    // the member itself.
    std::unique_ptr<LocalBackend> m_olderSchema;
};

// Creates an application object without a graphical interface. The tests need its event loop for
// awaited tasks, signals and network answers.
QTEST_GUILESS_MAIN(OrgServiceTest)
#include "OrgServiceTest.moc"
