/*
 * Runs table queries, writes and procedure calls through two signed-in clients against a local
 * backend. initTestCase makes one organisation with an owner and an employee, and the later slots
 * share those ids and clients. Each test builds its requests as a chain, blocks on them with
 * waitForTask, then compares the returned JSON or the caught supabase::Error. Nothing is deleted
 * between slots, so contacts pile up in the organisation: a new test needs a filter that picks out
 * its own rows, and maybeSingle depends on those left by reservedCharactersRoundTrip.
 */
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using supabase::Client;
using supabase::ClientOptions;
using supabase::Json;

namespace {

// Used both to create the users and to sign them in, so the two always agree.
const QString password = QStringLiteral("Passw0rd!");

// Gives a null string when the column is missing or holds something other than a string, so a bad
// row fails a comparison instead of throwing. The contains check has to come first: operator[] on
// a const Json must not be given a missing key.
QString text(const Json &row, const char *column)
{
    return row.contains(column) && row[column].is_string() ? supabase::fromStd(row[column].get<std::string>())
                                                           : QString();
}

} // namespace

// Table queries, writes, procedures and their errors, as a signed-in owner and employee.
class SupabaseDataTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    // Declared before the clients and so destroyed after them: the directory that holds their lock
    // file outlives both.
    QTemporaryDir m_lockDir;
    QString m_orgId;
    QString m_ownerId;
    QString m_employeeId;
    std::unique_ptr<Client> m_owner;
    std::unique_ptr<Client> m_employee;

    // Returns only after the sign-in has finished, so callers can send requests at once. Both
    // clients get the same lock path because they share m_lockDir.
    std::unique_ptr<Client> signedIn(const QString &email)
    {
        ClientOptions options;
        options.refreshLockPath = m_lockDir.filePath(QStringLiteral("refresh.lock"));
        auto client = std::make_unique<Client>(m_backend.url(), m_backend.anonKey(), options);
        waitForTask(client->auth().signInWithPassword(email, password));
        return client;
    }

    // Values that break a query string or an in-list when not encoded and quoted right.
    static QStringList awkwardNames()
    {
        // In a query string "+" can be read as a space, "&" and "=" split parameters, "#" starts a
        // fragment and "%" an escape. In an in-list the comma, quotes, parentheses and backslash
        // are syntax. The double space shows up any collapsing, and the last name needs UTF-8.
        return {QStringLiteral("a+b&c=d"),     QStringLiteral("Smith, \"Jo\" (HQ)"),
                QStringLiteral("back\\slash"), QStringLiteral("two  spaces #1"),
                QStringLiteral("100% sure?"),  QStringLiteral("Zoë.Łódź")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString ownerEmail = LocalBackend::uniqueEmail(QStringLiteral("data-owner"));
        const QString employeeEmail = LocalBackend::uniqueEmail(QStringLiteral("data-employee"));
        // Users and organisation come first because addMember needs their ids. These two
        // memberships are also the two roster entries that proceduresAndErrors counts.
        m_ownerId = m_backend.createUser(ownerEmail, password);
        m_employeeId = m_backend.createUser(employeeEmail, password);
        m_orgId = m_backend.createOrg(QStringLiteral("Data org"));
        m_backend.addMember(m_orgId, m_ownerId, QStringLiteral("owner"));
        m_backend.addMember(m_orgId, m_employeeId, QStringLiteral("employee"));
        m_owner = signedIn(ownerEmail);
        m_employee = signedIn(employeeEmail);
    }

    void reservedCharactersRoundTrip()
    {
        const QStringList names = awkwardNames();
        Json rows = Json::array();
        for (const QString &name : names)
            rows.push_back({{"org_id", supabase::toStd(m_orgId)}, {"display_name", supabase::toStd(name)}});
        // One call carries all six rows. The count below works only because of returning: a write
        // without it answers with no rows, as updateAndUpsert shows.
        const Json inserted = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                              .insert(rows)
                                              .returning(QStringLiteral("id,display_name"))
                                              .execute());
        QCOMPARE(inserted.size(), static_cast<size_t>(names.size()));

        for (const QString &name : names) {
            // A wrongly encoded name matches nothing and gives an empty result, so the check below
            // prints the name that failed.
            const auto row = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                             .select(QStringLiteral("display_name"))
                                             .eq(QStringLiteral("org_id"), m_orgId)
                                             .eq(QStringLiteral("display_name"), name)
                                             .maybeSingle());
            QVERIFY2(row, qPrintable(name));
            QCOMPARE(text(*row, "display_name"), name);
        }
        // All names go into one list here, which tests the quoting. Unquoted, the name with the
        // comma would fall apart into two entries and the count would drop below six.
        const Json all = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                         .select(QStringLiteral("display_name"))
                                         .eq(QStringLiteral("org_id"), m_orgId)
                                         .in(QStringLiteral("display_name"), names)
                                         .execute());
        QCOMPARE(all.size(), static_cast<size_t>(names.size()));
        // There is no organisation filter here, so a count of 2 also relies on the owner seeing no
        // contact of these names in another organisation.
        const Json some = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                          .select(QStringLiteral("id"))
                                          .in(QStringLiteral("display_name"), names.mid(0, 2))
                                          .execute());
        QCOMPARE(some.size(), 2u);
        // Contacts are for owners and admins: an employee reads none of them.
        const Json seen = waitForTask(m_employee->from(QStringLiteral("biz_contacts"))
                                          .select(QStringLiteral("id"))
                                          .in(QStringLiteral("display_name"), names)
                                          .execute());
        // A forbidden read is an empty result and not an error, unlike the forbidden insert in
        // proceduresAndErrors.
        QCOMPARE(seen.size(), 0u);
    }

    void maybeSingle()
    {
        const auto none
            = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                              .select()
                              .eq(QStringLiteral("org_id"), m_orgId)
                              .eq(QStringLiteral("display_name"), QStringLiteral("nobody by this name"))
                              .maybeSingle());
        QVERIFY(!none);
        try {
            // The filter matches the contacts inserted by reservedCharactersRoundTrip, which Qt
            // Test runs earlier because it is declared earlier. With fewer than two rows nothing
            // would be thrown and QFAIL would be reached.
            waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                            .select()
                            .eq(QStringLiteral("org_id"), m_orgId)
                            .maybeSingle());
            QFAIL("several rows gave one");
        } catch (const supabase::Error &error) {
            // PGRST116 is PostgREST's code for a result that cannot be given as a single object.
            // No row is turned into an empty result above, while several rows stay an error.
            QCOMPARE(error.status(), 406);
            QCOMPARE(error.code(), QStringLiteral("PGRST116"));
        }
    }

    void orderNullsAndLimit()
    {
        // The time in milliseconds tags this run's four rows, so filtering by source alone keeps
        // out the contacts of other slots and earlier runs.
        const QString source = QStringLiteral("order-%1").arg(QDateTime::currentMSecsSinceEpoch());
        Json rows = Json::array();
        // Inserted as b, c, a, which is neither ascending nor descending, so rows returned in
        // insertion order would fail both comparisons.
        for (const char *email : {"b@kestrin.test", "c@kestrin.test", "a@kestrin.test"})
            rows.push_back({{"org_id", supabase::toStd(m_orgId)},
                            {"source", supabase::toStd(source)},
                            {"email", email}});
        // The null is written out rather than the key left out, so all four objects have the same
        // keys. PostgREST by default refuses a bulk insert whose objects differ in them.
        rows.push_back(
            {{"org_id", supabase::toStd(m_orgId)}, {"source", supabase::toStd(source)}, {"email", nullptr}});
        waitForTask(m_owner->from(QStringLiteral("biz_contacts")).insert(rows).execute());

        // Returns the addresses in the order received, with a null shown as the word "null" so
        // that its position can be compared too.
        auto emails = [&](bool ascending, bool nullsFirst, int limit) {
            const Json found = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                               .select(QStringLiteral("email"))
                                               .eq(QStringLiteral("source"), source)
                                               .order(QStringLiteral("email"), ascending, nullsFirst)
                                               .limit(limit)
                                               .execute());
            QStringList list;
            for (const Json &row : found)
                list.append(row["email"].is_null() ? QStringLiteral("null") : text(row, "email"));
            return list;
        };
        // PostgreSQL by default puts nulls last when ascending and first when descending. Both
        // calls ask for the opposite, so a dropped nullsFirst would show. The limit of 10 is above
        // the four rows and cuts nothing.
        QCOMPARE(emails(true, true, 10),
                 (QStringList{QStringLiteral("null"), QStringLiteral("a@kestrin.test"),
                              QStringLiteral("b@kestrin.test"), QStringLiteral("c@kestrin.test")}));
        // The full order is c, b, a, null, and the limit of 2 leaves c and b. With the default
        // null order the result would be null and c.
        QCOMPARE(emails(false, false, 2),
                 (QStringList{QStringLiteral("c@kestrin.test"), QStringLiteral("b@kestrin.test")}));
    }

    void updateAndUpsert()
    {
        const Json inserted
            = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                              .insert({{"org_id", supabase::toStd(m_orgId)}, {"display_name", "Before"}})
                              .returning(QStringLiteral("id"))
                              .execute());
        QCOMPARE(inserted.size(), 1u);
        const QString id = text(inserted.at(0), "id");

        // Without returning, the answer is empty whether or not a row matched, so this checks only
        // the shape of the answer. The next update shows that the change lands.
        const Json silent = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                            .update({{"display_name", "Middle"}})
                                            .eq(QStringLiteral("id"), id)
                                            .execute());
        QVERIFY(silent.empty());
        const auto updated = waitForTask(m_owner->from(QStringLiteral("biz_contacts"))
                                             .update({{"display_name", "After"}})
                                             .eq(QStringLiteral("id"), id)
                                             .returning(QStringLiteral("id,display_name"))
                                             .maybeSingle());
        QVERIFY(updated);
        QCOMPARE(text(*updated, "display_name"), QStringLiteral("After"));

        // The first pass makes sure a row with false exists, the second meets it on the same
        // organisation and user and must change it to true.
        for (const bool allowOffers : {false, true}) {
            const Json policy{{"org_id", supabase::toStd(m_orgId)},
                              {"user_id", supabase::toStd(m_employeeId)},
                              {"allow_offers", allowOffers}};
            waitForTask(m_owner->from(QStringLiteral("biz_member_push_policy"))
                            .upsert(policy, QStringLiteral("org_id,user_id"))
                            .execute());
        }
        const Json policies = waitForTask(m_owner->from(QStringLiteral("biz_member_push_policy"))
                                              .select(QStringLiteral("allow_offers"))
                                              .eq(QStringLiteral("org_id"), m_orgId)
                                              .eq(QStringLiteral("user_id"), m_employeeId)
                                              .execute());
        // Two rows would mean the conflict columns were not used, and a value of false that the
        // second upsert was ignored.
        QCOMPARE(policies.size(), 1u);
        QCOMPARE(policies.at(0)["allow_offers"].get<bool>(), true);
    }

    void proceduresAndErrors()
    {
        const Json roster = waitForTask(
            m_owner->rpc(QStringLiteral("biz_org_roster"), {{"p_org", supabase::toStd(m_orgId)}}));
        QVERIFY(roster.is_array());
        QCOMPARE(roster.size(), 2u);

        try {
            // PGRST202 is PostgREST's own code for a function it cannot find, so this error arises
            // before any procedure runs.
            waitForTask(m_owner->rpc(QStringLiteral("biz_no_such_procedure"), Json::object()));
            QFAIL("an unknown procedure answered");
        } catch (const supabase::Error &error) {
            QCOMPARE(error.status(), 404);
            QCOMPARE(error.code(), QStringLiteral("PGRST202"));
            QVERIFY(!error.text().isEmpty());
        }

        // The backend's refusals reach the caller with their code and message.
        try {
            waitForTask(
                m_employee->rpc(QStringLiteral("biz_org_roster"), {{"p_org", supabase::toStd(m_orgId)}}));
            QFAIL("an employee read the roster");
        } catch (const supabase::Error &error) {
            // 42501 is PostgreSQL's code for insufficient privilege. The message is compared as
            // well, because it has to arrive with the procedure's own wording.
            QCOMPARE(error.code(), QStringLiteral("42501"));
            QCOMPARE(error.message(), QStringLiteral("Admin of the organisation required"));
        }
        try {
            waitForTask(
                m_employee->from(QStringLiteral("biz_contacts"))
                    .insert({{"org_id", supabase::toStd(m_orgId)}, {"display_name", "Not mine to add"}})
                    .execute());
            QFAIL("an employee wrote a contact");
        } catch (const supabase::Error &error) {
            QCOMPARE(error.status(), 403);
            QCOMPARE(error.code(), QStringLiteral("42501"));
        }
    }
};

// A QCoreApplication is enough, as nothing here opens a window. The .moc include has to follow the
// class, because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// file.
QTEST_GUILESS_MAIN(SupabaseDataTest)
#include "SupabaseDataTest.moc"
