/*
 * Runs the card operations of CardsService against a local backend: creating, listing in pages,
 * counting, assigning, renaming and deleting. A typical test makes a new member with an
 * organisation, signs in, seeds rows directly through m_backend, and then acts through the
 * session's services. Results are checked from several sides: the returned Result, the rows read
 * back, and the lines of the audit service, which gain an entry for a change that succeeded and
 * none for a refused one. Lists are read by readAllPages(), which hands each page's last position
 * to the next request. Since the backend is shared, exact counts hold only because the tests work
 * in organisations of their own.
 */
#include "core/services/CardsService.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QTest>

#include <memory>

using supabase::Json;

namespace {

// A null member reads as an empty text, which the check of the null booth in
// listsAreTheOrganisationsNewestFirst() relies on.
QString text(const Json &row, const char *key)
{
    return memberText(row, key);
}

// Whether every row's id occurs once.
bool idsAreDistinct(const QList<RowMap> &rows)
{
    // Compares the number of different ids with the number of rows: ids a, b, a leave two for
    // three rows, so the answer is false. An empty list counts as distinct, so callers check the
    // size as well.
    QStringList ids;
    for (const RowMap &row : rows)
        ids.append(memberText(row, "id"));
    ids.removeDuplicates();
    return ids.size() == rows.size();
}

// Every page of a list read `rows` at a time.
QList<RowMap> readAllPages(CardsService &cards, CardList list, int rows)
{
    QList<RowMap> all;
    // A null position asks for the first page.
    Json after;
    // The limit of 50 pages ends the loop even if the service keeps reporting more. It has to stay
    // above what the tests need: 30 rows read seven at a time take five pages.
    for (int pages = 0; pages < 50; ++pages) {
        KeysetPage page = waitForTask(cards.listPage(list, after, rows));
        all.append(page.rows);
        // The end is taken from the page's own flag and not from its length, because a last page
        // can be exactly full.
        if (!page.more)
            break;
        // The next page starts behind this position, so a wrong one shows up in the tests as
        // missing or repeated rows.
        after = page.last;
    }
    return all;
}

// Keeps the order of the rows, so one comparison of the result checks both the content and the
// sorting.
QStringList column(const QList<RowMap> &rows, const char *key)
{
    QStringList values;
    for (const RowMap &row : rows)
        values.append(text(row, key));
    return values;
}

} // namespace

// Each test with a signed-in user creates its own session, so neither rows nor audit lines carry
// over from one test to the next.
class CardsServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;

    // A template of `orgId`, written by the service role; its id.
    QString addTemplate(const QString &orgId, const char *title, const char *createdAt)
    {
        // The explicit time fixes the template's place in the lists, which sort by created_at. The
        // id is then looked up by organisation and title, so a title may be used only once per
        // organisation.
        m_backend->insert(QStringLiteral("biz_card_templates"),
                          Json{{"org_id", orgId.toStdString()}, {"title", title}, {"created_at", createdAt}});
        return m_backend->sql(QStringLiteral("select id from public.biz_card_templates where org_id = '%1' "
                                             "and title = '%2'")
                                  .arg(orgId, QString::fromUtf8(title)));
    }

private Q_SLOTS:
    // Runs once before the tests; addTemplate() and the tests use m_backend unchecked.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    // Storage and log differ on purpose here: the row gets the title without its outer spaces,
    // while the audit line quotes exactly what was typed.
    void createsStoreTheTrimmedTitleAndLogItAsTyped()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        CardsService &cards = *session->context->cards;
        const QString typed = QStringLiteral("  Trade show badge ");

        QCOMPARE(waitForTask(cards.createTemplate(QStringLiteral("event"), typed)), Result<>::done());
        // Read through m_backend and not through the service, so that a mistake in the service's
        // listing cannot hide one in its creating.
        const Json templates = m_backend->select(QStringLiteral("biz_card_templates"),
                                                 QStringLiteral("org_id=eq.") + session->orgId);
        QCOMPARE(templates.size(), size_t(1));
        const Json &stored = templates.at(0);
        QCOMPARE(text(stored, "title"), QStringLiteral("Trade show badge"));
        QCOMPARE(text(stored, "card_kind"), QStringLiteral("event"));
        // createTemplate() is given only a kind and a title; the other two columns have to end up
        // as an empty object and an empty array, not as null.
        QVERIFY(stored.at("design_json") == Json::object());
        QVERIFY(stored.at("allowed_fields") == Json::array());
        // The newest line comes first. Only its end is compared, from the separator on, so what
        // stands before that does not matter.
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Created card template \"  Trade show badge \"")));

        QCOMPARE(waitForTask(cards.createEventCard(QStringLiteral(" Harbour Expo\t"))), Result<>::done());
        QCOMPARE(column(readAllPages(cards, CardList::EventCards, 100), "title"),
                 QStringList{QStringLiteral("Harbour Expo")});
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Created event card \" Harbour Expo\t\"")));

        // No title at all is stored as an empty text.
        QCOMPARE(waitForTask(cards.createTemplate(QStringLiteral("company"), QStringLiteral("   "))),
                 Result<>::done());
        // The untitled template was created last and therefore leads the list. A null QString
        // equals an empty one in this comparison. Creating accepts a blank title, whereas
        // renameTemplate() refuses it.
        QCOMPARE(column(readAllPages(cards, CardList::Templates, 100), "title"),
                 (QStringList{QString(), QStringLiteral("Trade show badge")}));
    }

    void listsAreTheOrganisationsNewestFirst()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const auto other = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        // Inserted oldest first, so a list in insertion order would fail. The other organisation's
        // rows carry the latest time of all and would come out on top if they leaked in.
        addTemplate(session->orgId, "Older", "2024-01-01T00:00:00Z");
        addTemplate(session->orgId, "Newer", "2025-01-01T00:00:00Z");
        addTemplate(other->orgId, "Theirs", "2026-01-01T00:00:00Z");
        m_backend->insert(QStringLiteral("biz_event_cards"),
                          Json::array({Json{{"org_id", session->orgId.toStdString()},
                                            {"title", "Spring fair"},
                                            {"booth", "B12"},
                                            {"created_at", "2024-03-01T00:00:00Z"}},
                                       Json{{"org_id", session->orgId.toStdString()},
                                            {"title", "Autumn fair"},
                                            {"booth", nullptr},
                                            {"created_at", "2024-09-01T00:00:00Z"}},
                                       Json{{"org_id", other->orgId.toStdString()},
                                            {"title", "Theirs"},
                                            {"booth", "Z1"},
                                            {"created_at", "2026-01-01T00:00:00Z"}}}));
        CardsService &cards = *session->context->cards;

        QCOMPARE(column(readAllPages(cards, CardList::Templates, 100), "title"),
                 (QStringList{QStringLiteral("Newer"), QStringLiteral("Older")}));
        const QList<RowMap> events = readAllPages(cards, CardList::EventCards, 100);
        QCOMPARE(column(events, "title"),
                 (QStringList{QStringLiteral("Autumn fair"), QStringLiteral("Spring fair")}));
        // The booth stored as null arrives as an empty text and keeps its place, so the column
        // still lines up with the titles.
        QCOMPARE(column(events, "booth"), (QStringList{QString(), QStringLiteral("B12")}));
        // Nothing was assigned, so the first page is already the last and has no rows.
        QVERIFY(readAllPages(cards, CardList::Assignments, 100).isEmpty());
    }

    // More rows than the backend answers in one read: every list is whole. Rows created in one
    // statement share their time, so pages end inside runs of equal times.
    void listsReadEveryRowBeyondTheCap()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString org = session->orgId;
        // One row more than a page of 1000, so the second page holds a single template. The event
        // cards below leave two for theirs. Leaving out created_at gives all rows of the statement
        // the same time.
        m_backend->sql(QStringLiteral("insert into public.biz_card_templates (org_id, title) "
                                      "select '%1', 'T' || i from generate_series(1, 1001) i")
                           .arg(org));
        m_backend->sql(QStringLiteral("insert into public.biz_event_cards (org_id, title) "
                                      "select '%1', 'E' || i from generate_series(1, 1002) i")
                           .arg(org));
        // 501 members with two templates each.
        m_backend->sql(QStringLiteral("with u as (insert into auth.users (email) select 'assignee-' || "
                                      "gen_random_uuid() || '@kestrin.test' from generate_series(1, 501) "
                                      "returning id), m as (insert into public.biz_memberships (org_id, "
                                      "user_id) select '%1', id from u returning user_id) insert into "
                                      "public.biz_card_assignments (org_id, template_id, assignee_user_id) "
                                      "select '%1', t.id, m.user_id from m cross join (select id from "
                                      "public.biz_card_templates where org_id = '%1' limit 2) t")
                           .arg(org));

        // Pages as long as the backend's cap: the last one continues past it.
        CardsService &cards = *session->context->cards;
        const QList<RowMap> templates = readAllPages(cards, CardList::Templates, 1000);
        const QList<RowMap> eventCards = readAllPages(cards, CardList::EventCards, 1000);
        const QList<RowMap> assignments = readAllPages(cards, CardList::Assignments, 1000);
        // Each list needs two requests: 1000 and 1 for the templates, 1000 and 2 for the others.
        // The assignments come to 501 members times two templates, which is 1002.
        QCOMPARE(templates.size(), 1001);
        QCOMPARE(eventCards.size(), 1002);
        QCOMPARE(assignments.size(), 1002);
        // The sizes alone would also be right if one row came twice and another was skipped at a
        // page border; distinct ids rule that out.
        QVERIFY(idsAreDistinct(templates));
        QVERIFY(idsAreDistinct(eventCards));
        QVERIFY(idsAreDistinct(assignments));
    }

    // Rows made in one statement share created_at: pages of seven end inside the tie, and still
    // each row comes once, in the list's order, and the counts are the whole list's. An
    // assignment brings the names of its template and kiosk along.
    void listPagesAcrossTiesWithCounts()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const auto other = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        CardsService &cards = *session->context->cards;
        // Both organisations get the same rows, so a list or count that ignored the organisation
        // would give 60 templates instead of 30.
        for (const auto &org : {session->orgId, other->orgId}) {
            // Each organisation gets exactly one kiosk, because the subselect that fills kiosk_id
            // may return only one row. The last statement makes one assignment per template, hence
            // 30 of them. The random part of the claim code keeps it different between
            // organisations and between runs.
            m_backend->sql(
                QStringLiteral("insert into public.biz_card_templates (org_id, title, card_kind) "
                               "select '%1', 'T' || n, 'company' from generate_series(1, 30) n; "
                               "insert into public.biz_event_cards (org_id, title) "
                               "select '%1', 'E' || n from generate_series(1, 12) n; "
                               "insert into public.biz_kiosks (org_id, claim_code, label) "
                               "values ('%1', 'CARDS-' || gen_random_uuid(), 'Lobby'); "
                               "insert into public.biz_card_assignments (org_id, template_id, kiosk_id) "
                               "select '%1', t.id, (select id from public.biz_kiosks where org_id = '%1') "
                               "from public.biz_card_templates t where t.org_id = '%1'")
                    .arg(org));
        }
        // Lets the database put the ids in the expected order and returns them as a list. They
        // travel as one comma-separated text, which is unambiguous because ids of this form
        // contain no comma.
        const auto ids = [this, &session](const char *table, const char *order) {
            return m_backend
                ->sql(QStringLiteral(
                          "select string_agg(id::text, ',' order by %1) from public.%2 where org_id = '%3'")
                          .arg(QString::fromLatin1(order), QString::fromLatin1(table), session->orgId))
                .split(QLatin1Char(','));
        };
        // Thirty rows in sevens make pages of 7, 7, 7, 7 and 2. With equal times the id alone
        // decides the order, so a position that remembered only created_at would skip or repeat
        // rows at each border.
        const QList<RowMap> templates = readAllPages(cards, CardList::Templates, 7);
        QCOMPARE(column(templates, "id"), ids("biz_card_templates", "created_at desc, id desc"));
        const QList<RowMap> events = readAllPages(cards, CardList::EventCards, 7);
        QCOMPARE(column(events, "id"), ids("biz_event_cards", "created_at desc, id desc"));
        const QList<RowMap> assignments = readAllPages(cards, CardList::Assignments, 7);
        // Assignments run oldest first, the opposite of the other two lists, with the id ascending
        // as the tie-break.
        QCOMPARE(column(assignments, "id"), ids("biz_card_assignments", "created_at, id"));
        for (const RowMap &row : assignments) {
            // The titles run from T1 to T30 and the order of the assignments follows their ids, so
            // only the common first letter can be expected here.
            QCOMPARE(text(row.at("template"), "title").left(1), QStringLiteral("T"));
            QCOMPARE(text(row.at("kiosk"), "label"), QStringLiteral("Lobby"));
        }

        // The counts are asked for separately and do not depend on how many pages were read
        // before.
        QCOMPARE(waitForTask(cards.listCount(CardList::Templates)), qint64(30));
        QCOMPARE(waitForTask(cards.listCount(CardList::EventCards)), qint64(12));
        QCOMPARE(waitForTask(cards.listCount(CardList::Assignments)), qint64(30));
        QCOMPARE(waitForTask(cards.assignmentCount(text(templates.first(), "id"))), qint64(1));
    }

    // A page is the organisation's that was active when it was asked for: a switch while it is
    // on its way does not bring the other one's rows into it.
    void aLoadKeepsTheOrganisationItStartedWith()
    {
        // Only the session's traffic passes through the gateway; m_backend talks to the server
        // directly, so seeding is not held up. The gateway is declared before the session that
        // uses its address and so outlives it.
        GatewayProxy gateway(m_backend->url());
        const auto session = TestContext::forNewMemberThrough(*m_backend, gateway.url());
        const QString secondOrg = m_backend->createOrg(QStringLiteral("Second org"));
        m_backend->addMember(secondOrg, session->userId, QStringLiteral("owner"));
        QVERIFY(session->signIn());
        // The user belongs to two organisations, so the starting one is set explicitly instead of
        // relying on which one sign-in picks.
        session->context->org->setActiveOrg(session->orgId);
        addTemplate(session->orgId, "Ours", "2025-01-01T00:00:00Z");
        addTemplate(secondOrg, "Theirs", "2025-01-01T00:00:00Z");
        m_backend->insert(QStringLiteral("biz_event_cards"),
                          Json::array({Json{{"org_id", session->orgId.toStdString()}, {"title", "Our fair"}},
                                       Json{{"org_id", secondOrg.toStdString()}, {"title", "Their fair"}}}));

        CardsService &cards = *session->context->cards;
        // Begins only after sign-in and seeding, because a held answer would also stall the
        // sign-in.
        gateway.holdAnswers();
        // The task starts running when it is called and is deliberately not awaited yet, so the
        // request is already under way when the organisation changes.
        QCoro::Task<KeysetPage> templates = cards.listPage(CardList::Templates, Json(), 100);
        // Runs the event loop until the gateway holds an answer. Only then is it certain that the
        // switch below falls between the request and its answer.
        QTRY_VERIFY(gateway.heldAnswerCount() > 0);
        session->context->org->setActiveOrg(secondOrg);
        gateway.releaseAnswers();
        // A task can only be moved, hence std::move. The answer arrives after the switch and still
        // has to contain the first organisation's template.
        QCOMPARE(column(waitForTask(std::move(templates)).rows, "title"),
                 QStringList{QStringLiteral("Ours")});
        // The next read is the new organisation's.
        QCOMPARE(column(readAllPages(cards, CardList::EventCards, 100), "title"),
                 QStringList{QStringLiteral("Their fair")});
    }

    // A template goes to a member of its own organisation only. The screen can ask otherwise (it
    // keeps the previous organisation's templates after a switch while its menu lists the new
    // roster); the backend refuses and nothing is logged.
    void assignmentsStayInsideTheOrganisation()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString teammate = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("teammate")));
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"));
        const QString secondOrg = m_backend->createOrg(QStringLiteral("Second org"));
        // The signed-in user owns both organisations, so a refusal below cannot come from missing
        // rights, only from a template and a member that do not belong together.
        m_backend->addMember(secondOrg, session->userId, QStringLiteral("owner"));
        const QString outsider = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("outsider")));
        m_backend->addMember(secondOrg, outsider, QStringLiteral("employee"));
        const QString templateId = addTemplate(session->orgId, "Ours", "2025-01-01T00:00:00Z");
        // The second organisation and both memberships were written behind the session's back
        // after sign-in; the refresh makes them known before the switch.
        waitForTask(session->context->org->refresh());
        CardsService &cards = *session->context->cards;

        QCOMPARE(waitForTask(cards.assignCard(teammate, templateId)), Result<>::done());
        const QList<RowMap> assignments = readAllPages(cards, CardList::Assignments, 100);
        QCOMPARE(assignments.size(), 1);
        // The assignment is read back through the service to show that the two ids, both plain
        // strings in assignCard(), were not swapped.
        QCOMPARE(text(assignments.first(), "template_id"), templateId);
        QCOMPARE(text(assignments.first(), "assignee_user_id"), teammate);
        QVERIFY(session->context->audit->lines().first().endsWith(QStringLiteral(" · Assigned template ")
                                                                  + templateId));

        // A member of another organisation, and, after a switch, a template of the one before.
        const Result<> outsiderHere = waitForTask(cards.assignCard(outsider, templateId));
        // The first attempt had a fitting template and a foreign member. After the switch it is
        // the other way round: the outsider belongs to the active organisation and the template
        // does not.
        session->context->org->setActiveOrg(secondOrg);
        const Result<> templateElsewhere = waitForTask(cards.assignCard(outsider, templateId));
        for (const Result<> &refused : {outsiderHere, templateElsewhere}) {
            QVERIFY(refused.isFailed());
            // The wording shows which rule refused: a foreign key in the database, not row-level
            // security and not a check of the service's own.
            QVERIFY2(refused.message().contains(QStringLiteral("foreign key")),
                     qPrintable(refused.message()));
        }
        // Filtered by template and not by organisation, so a row wrongly stored under the second
        // organisation would be counted too. Only the teammate's assignment may exist.
        QCOMPARE(m_backend
                     ->select(QStringLiteral("biz_card_assignments"),
                              QStringLiteral("template_id=eq.") + templateId)
                     .size(),
                 size_t(1));
        QCOMPARE(session->context->audit->lines().size(), 1);
    }

    void renamesDeletesAndRemoves()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString teammate = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("teammate")));
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"));
        // The time is a month earlier than that of the other template, so this one stays second in
        // the list and a rename must not move it.
        const QString templateId = addTemplate(session->orgId, "Coffee", "2025-01-01T00:00:00Z");
        const QString keptId = addTemplate(session->orgId, "Kept", "2025-02-01T00:00:00Z");
        const auto assignment = [&](const QString &ofTemplate) {
            return Json{{"org_id", session->orgId.toStdString()},
                        {"template_id", ofTemplate.toStdString()},
                        {"assignee_user_id", teammate.toStdString()}};
        };
        // The same member gets the same template twice, so one assignment can be removed by hand
        // while the other is left for the template's deletion.
        m_backend->insert(QStringLiteral("biz_card_assignments"),
                          Json::array({assignment(templateId), assignment(templateId), assignment(keptId)}));
        m_backend->insert(QStringLiteral("biz_event_cards"),
                          Json{{"org_id", session->orgId.toStdString()}, {"title", "Fair"}});
        CardsService &cards = *session->context->cards;
        // The insert above hands back no id, so it is taken from the list, which holds just this
        // one card.
        const QString eventId = text(readAllPages(cards, CardList::EventCards, 100).first(), "id");
        // Reads the list anew at each call, so every comparison sees the state after the latest
        // change.
        const auto titles = [&] { return column(readAllPages(cards, CardList::Templates, 100), "title"); };

        QCOMPARE(waitForTask(cards.renameTemplate(templateId, QStringLiteral(" Coffee Fest 2026 "))),
                 Result<>::done());
        QCOMPARE(titles(), (QStringList{QStringLiteral("Kept"), QStringLiteral("Coffee Fest 2026")}));
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Renamed card template ") + templateId
            + QStringLiteral(" to \" Coffee Fest 2026 \"")));
        // Nothing is left of the title after trimming. The refusal adds no audit line, which the
        // count of five further down confirms.
        QCOMPARE(waitForTask(cards.renameTemplate(templateId, QStringLiteral("  "))),
                 Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Title required")));

        // One assignment removed; the other goes with its template, the kept one stays.
        QString firstAssignment;
        // Either of the template's two assignments will do; the loop ends up with the last match.
        for (const RowMap &row : readAllPages(cards, CardList::Assignments, 100)) {
            if (text(row, "template_id") == templateId)
                firstAssignment = text(row, "id");
        }
        QCOMPARE(waitForTask(cards.removeAssignment(firstAssignment)), Result<>::done());
        // Three assignments less the removed one leave two. Deleting the template then takes its
        // remaining one along, and only the kept template's is left.
        QCOMPARE(readAllPages(cards, CardList::Assignments, 100).size(), 2);
        QCOMPARE(waitForTask(cards.deleteTemplate(templateId, QStringLiteral("Coffee Fest 2026"))),
                 Result<>::done());
        QCOMPARE(titles(), QStringList{QStringLiteral("Kept")});
        QCOMPARE(column(readAllPages(cards, CardList::Assignments, 100), "template_id"), QStringList{keptId});
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Deleted card template \"Coffee Fest 2026\"")));

        QCOMPARE(waitForTask(cards.renameEventCard(eventId, QStringLiteral("Harbour Fair"))),
                 Result<>::done());
        QCOMPARE(column(readAllPages(cards, CardList::EventCards, 100), "title"),
                 QStringList{QStringLiteral("Harbour Fair")});
        QCOMPARE(waitForTask(cards.deleteEventCard(eventId, QStringLiteral("Harbour Fair"))),
                 Result<>::done());
        QVERIFY(readAllPages(cards, CardList::EventCards, 100).isEmpty());
        // Five changes succeeded: template renamed, assignment removed, template deleted, event
        // card renamed and event card deleted.
        QCOMPARE(session->context->audit->lines().size(), 5);

        // Gone meanwhile: nothing changes and nothing is logged.
        const Result<> gone
            = waitForTask(cards.deleteTemplate(templateId, QStringLiteral("Coffee Fest 2026")));
        // Deleting a row that is no longer there touches nothing, just as a forbidden delete does.
        // The two cases look alike to the service, so one message names both.
        QCOMPARE(gone,
                 Result<>::failed(FailureKind::NotFound,
                                  QStringLiteral("Template not changed: not permitted or no such template")));
        QCOMPARE(session->context->audit->lines().size(), 5);
    }

    // Row-level security leaves an employee's changes, and another organisation's rows,
    // untouched; the service reports that nothing changed.
    void onlyAdministratorsOfTheOrganisationChange_data()
    {
        // The rows cover two separate reasons for a refusal: a role too low in the user's own
        // organisation, and a sufficient role held in a different one.
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("otherOrganisation");
        QTest::newRow("employee") << QStringLiteral("employee") << false;
        QTest::newRow("owner of another organisation") << QStringLiteral("owner") << true;
    }

    void onlyAdministratorsOfTheOrganisationChange()
    {
        QFETCH(QString, role);
        QFETCH(bool, otherOrganisation);
        const auto session = TestContext::forNewMember(*m_backend, role);
        QVERIFY(session->signIn());
        // The new organisation gets no membership for the user, so its rows lie outside what the
        // session may change.
        const QString orgId
            = otherOrganisation ? m_backend->createOrg(QStringLiteral("Not theirs")) : session->orgId;
        const QString templateId = addTemplate(orgId, "Fixed", "2025-01-01T00:00:00Z");
        // An assignment without member or kiosk is enough here, since it only has to exist to be
        // removed.
        m_backend->insert(QStringLiteral("biz_card_assignments"),
                          Json{{"org_id", orgId.toStdString()}, {"template_id", templateId.toStdString()}});
        m_backend->insert(QStringLiteral("biz_event_cards"),
                          Json{{"org_id", orgId.toStdString()}, {"title", "Fixed"}});
        // One filter serves all three tables. The organisation is new and holds one row in each,
        // so at(0) can mean only that row.
        const QString where = QStringLiteral("org_id=eq.") + orgId;
        const QString eventId = text(m_backend->select(QStringLiteral("biz_event_cards"), where).at(0), "id");
        const QString assignmentId
            = text(m_backend->select(QStringLiteral("biz_card_assignments"), where).at(0), "id");
        CardsService &cards = *session->context->cards;

        // Elements of a braced list are evaluated from left to right, so each change has finished
        // before the next one is tried.
        const QList<Result<>> results{waitForTask(cards.renameTemplate(templateId, QStringLiteral("Mine"))),
                                      waitForTask(cards.deleteTemplate(templateId, QStringLiteral("Fixed"))),
                                      waitForTask(cards.renameEventCard(eventId, QStringLiteral("Mine"))),
                                      waitForTask(cards.deleteEventCard(eventId, QStringLiteral("Fixed"))),
                                      waitForTask(cards.removeAssignment(assignmentId))};
        for (const Result<> &refused : results) {
            QCOMPARE(refused.kind(), FailureKind::NotFound);
            // The messages name different things, such as a template, so only their common part is
            // compared.
            QVERIFY2(refused.message().contains(QStringLiteral("not changed: not permitted")),
                     qPrintable(refused.message()));
        }
        // The rows are read through m_backend, independently of what the session may see. Besides
        // the reported failure, the titles and the assignment have to be unchanged.
        QCOMPARE(text(m_backend->select(QStringLiteral("biz_card_templates"), where).at(0), "title"),
                 QStringLiteral("Fixed"));
        QCOMPARE(text(m_backend->select(QStringLiteral("biz_event_cards"), where).at(0), "title"),
                 QStringLiteral("Fixed"));
        QCOMPARE(m_backend->select(QStringLiteral("biz_card_assignments"), where).size(), size_t(1));
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    // Creating fails differently from changing: PostgreSQL raises an error for an inserted row
    // that a policy rejects, while an update or delete simply matches no rows. Hence the
    // database's own message here, and NotFound in the test before.
    void employeesCannotWrite()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        CardsService &cards = *session->context->cards;
        const Result<> refused
            = waitForTask(cards.createTemplate(QStringLiteral("company"), QStringLiteral("Mine")));
        QVERIFY(refused.isFailed());
        QVERIFY2(refused.message().contains(QStringLiteral("row-level security")),
                 qPrintable(refused.message()));
        // An empty table shows that the row was really refused, not stored and then reported as
        // failed.
        QVERIFY(
            m_backend
                ->select(QStringLiteral("biz_card_templates"), QStringLiteral("org_id=eq.") + session->orgId)
                .empty());
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    void withoutAnOrganisation()
    {
        // With an empty configuration and no sign-in there is no active organisation. Writes have
        // to answer with the same fixed failure whatever ids they are given, so short made-up ones
        // are enough.
        const auto session = TestContext::withConfig(KestrinSupabaseConfig{});
        CardsService &cards = *session->context->cards;
        const Result<> noOrg = Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org"));
        QCOMPARE(waitForTask(cards.createTemplate(QStringLiteral("company"), QStringLiteral("T"))), noOrg);
        QCOMPARE(waitForTask(cards.createEventCard(QStringLiteral("E"))), noOrg);
        QCOMPARE(waitForTask(cards.assignCard(QStringLiteral("u"), QStringLiteral("t"))), noOrg);
        QCOMPARE(waitForTask(cards.renameTemplate(QStringLiteral("t"), QStringLiteral("T"))), noOrg);
        QCOMPARE(waitForTask(cards.removeAssignment(QStringLiteral("a"))), noOrg);
        // Reading without an organisation is not an error: the first page comes back empty and
        // says that no more follow, so the loop stops at once.
        QVERIFY(readAllPages(cards, CardList::Templates, 100).isEmpty());
        QVERIFY(readAllPages(cards, CardList::EventCards, 100).isEmpty());
        QVERIFY(readAllPages(cards, CardList::Assignments, 100).isEmpty());
        QVERIFY(session->context->audit->lines().isEmpty());
    }
};

// The macro creates the application object whose event loop the network requests and QTRY_VERIFY
// depend on.
QTEST_MAIN(CardsServiceTest)
#include "CardsServiceTest.moc"
