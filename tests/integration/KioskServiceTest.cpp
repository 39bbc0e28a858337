#include "core/services/KioskService.h"
#include "core/models/KioskForm.h"
#include "core/rules/KioskPresence.h"
#include "core/services/AuditService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTest>
#include <QUuid>

#include <memory>

using supabase::Json;

Q_DECLARE_METATYPE(fleetview::Order)

namespace {

KioskConfig configFor(const QString &kioskId)
{
    KioskFormValues values;
    values.displayName = QStringLiteral("Front Desk");
    values.offerBody = QStringLiteral("10% off — code WYL10");
    values.purposeGate = QStringLiteral("Table?");
    values.guestQuestion = QStringLiteral("Want email updates?");
    values.selectedKioskId = kioskId;
    return std::get<KioskConfig>(KioskForm::_buildConfig(values));
}

QString uniqueCode(const char *prefix)
{
    return QString::fromLatin1(prefix) + QLatin1Char('-')
        + LocalBackend::uniqueEmail(QStringLiteral("c")).section(QLatin1Char('@'), 0, 0);
}

// The one row of biz_kiosks holding `code`, as the service role sees it.
Json kioskByCode(LocalBackend &backend, const QString &code)
{
    const Json rows = backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + code);
    return rows.size() == 1 ? rows.at(0) : Json();
}

QString text(const Json &row, const char *key)
{
    return row.contains(key) && row.at(key).is_string()
        ? QString::fromStdString(row.at(key).get<std::string>())
        : QString();
}

// Seven kiosks made in one statement (one created_at), their ids in the order of their letters:
// ties of name and of last_seen_at, three never seen, one named by its code, one with no name.
// Returns the claim code prefix; kiosk x has the code "<prefix>-x".
QString addPagingFleet(LocalBackend &backend, const QString &orgId)
{
    const QString prefix = uniqueCode("PAGE");
    // One random uuid, its last digit numbering the kiosks: ids sort as their letters do.
    const QString idStem = QUuid::createUuid().toString(QUuid::WithoutBraces).left(35);
    backend.sql(
        QStringLiteral("insert into public.biz_kiosks (id, org_id, claim_code, label, status, last_seen_at) "
                       "select ('%1' || v.n)::uuid, '%2', '%3-' || v.letter, v.label, v.status, v.seen "
                       "from (values "
                       "(1, 'a', 'Hall', 'claimed', '2026-01-01T10:00:00Z'::timestamptz), "
                       "(2, 'b', 'hall', 'claimed', null), "
                       "(3, 'c', 'Hall', 'claimed', '2026-01-01T10:00:00Z'), "
                       "(4, 'd', null, 'programmed', null), "
                       "(5, 'e', '', 'claimed', '2026-01-02T00:00:00Z'), "
                       "(6, 'f', 'Annex', 'claimed', null), "
                       "(7, 'g', 'Zoo', 'claimed', '2025-12-31T00:00:00Z')"
                       ") as v(n, letter, label, status, seen)")
            .arg(idStem, orgId, prefix));
    return prefix;
}

// Every page of the fleet read `rows` at a time, as the letters of the kiosks' codes.
QString readAllPages(KioskService &kiosk, const QString &filter, fleetview::Order order, int rows)
{
    QString letters;
    Json after;
    for (int pages = 0; pages < 20; ++pages) {
        const KeysetPage page = waitForTask(kiosk.fleetPage(filter, order, after, rows));
        for (const RowMap &row : page.rows)
            letters += text(row, "claim_code").right(1);
        if (!page.more)
            return letters;
        after = page.last;
    }
    return letters + QStringLiteral("…");
}

// The whole fleet as the console lists it first: newest first, read in pages of `rows`.
QList<RowMap> wholeFleet(KioskService &kiosk, int rows = 100)
{
    QList<RowMap> fleet;
    Json after;
    for (int pages = 0; pages < 50; ++pages) {
        const KeysetPage page
            = waitForTask(kiosk.fleetPage(QString(), fleetview::Order::Newest, after, rows));
        fleet.append(page.rows);
        if (!page.more)
            break;
        after = page.last;
    }
    return fleet;
}

} // namespace

class KioskServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    void claimThroughTheProcedure()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString waiting = uniqueCode("WAIT");
        m_backend->insert(
            QStringLiteral("biz_kiosks"),
            Json{{"claim_code", waiting.toStdString()}, {"label", "Crate 7"}, {"status", "unclaimed"}});
        const QString typed = QStringLiteral("  ") + waiting + QStringLiteral(" ");

        QCOMPARE(waitForTask(session->context->kiosk->claimKiosk(typed, QString())), Result<>::done());

        const Json row = kioskByCode(*m_backend, waiting);
        QCOMPARE(text(row, "org_id"), session->orgId);
        QCOMPARE(text(row, "status"), QStringLiteral("claimed"));
        QCOMPARE(text(row, "label"), QStringLiteral("Crate 7"));
        QCOMPARE(text(row, "unit_type"), QStringLiteral("pad"));
        // Logged as typed, spaces and all.
        QVERIFY(
            session->context->audit->lines().first().endsWith(QStringLiteral(" · Claimed kiosk ") + typed));
    }

    // A mistyped code is refused by the procedure and by the fallback's insert alike: no phantom
    // kiosk, nothing reported as claimed, nothing logged.
    void mistypedCodeIsRefused()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString mistyped = uniqueCode("TYPO");
        QCOMPARE(waitForTask(session->context->kiosk->claimKiosk(mistyped, QStringLiteral("Lobby"))),
                 Result<>::failed(FailureKind::InvalidInput,
                                  QStringLiteral("No kiosk is waiting for this claim code")));
        QVERIFY(kioskByCode(*m_backend, mistyped).is_null());
        QVERIFY(wholeFleet(*session->context->kiosk).isEmpty());
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    void fleetIsTheOrganisationsNewestFirst()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const auto other = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString oldest = uniqueCode("OLD"), newest = uniqueCode("NEW"), foreign = uniqueCode("FOREIGN");
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json::array({Json{{"org_id", session->orgId.toStdString()},
                                            {"claim_code", oldest.toStdString()},
                                            {"created_at", "2024-01-01T00:00:00Z"}},
                                       Json{{"org_id", session->orgId.toStdString()},
                                            {"claim_code", newest.toStdString()},
                                            {"created_at", "2025-01-01T00:00:00Z"}},
                                       Json{{"org_id", other->orgId.toStdString()},
                                            {"claim_code", foreign.toStdString()},
                                            {"created_at", "2026-01-01T00:00:00Z"}}}));

        const QList<RowMap> fleet = wholeFleet(*session->context->kiosk);
        QStringList codes;
        for (const RowMap &row : fleet)
            codes.append(text(row, "claim_code"));
        QCOMPARE(codes, (QStringList{newest, oldest}));
    }

    // Pages of two rows end inside ties of name and of last seen, and between never-seen kiosks:
    // each order still gives every kiosk once, in its place.
    void fleetPagesAcrossTies_data()
    {
        QTest::addColumn<fleetview::Order>("order");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("letters");
        // One created_at: newest first comes down to the ids, highest first.
        QTest::newRow("newest") << fleetview::Order::Newest << QString() << QStringLiteral("gfedcba");
        // By name (label, else code) whatever its case, then id; no name last.
        QTest::newRow("label") << fleetview::Order::Label << QString() << QStringLiteral("fabcdge");
        // Most recently seen first, never seen last; ties by name.
        QTest::newRow("last seen") << fleetview::Order::LastSeen << QString() << QStringLiteral("eacgfbd");
        // Never seen, then the longest unseen; ties by name.
        QTest::newRow("offline first")
            << fleetview::Order::OfflineFirst << QString() << QStringLiteral("fbdgace");
        QTest::newRow("filter on label")
            << fleetview::Order::Label << QStringLiteral("HALL") << QStringLiteral("abc");
        QTest::newRow("filter on status")
            << fleetview::Order::LastSeen << QStringLiteral("gramm") << QStringLiteral("d");
        QTest::newRow("filter on code")
            << fleetview::Order::OfflineFirst << QStringLiteral("{code}-g") << QStringLiteral("g");
        QTest::newRow("percent matches itself")
            << fleetview::Order::Newest << QStringLiteral("h%l") << QString();
    }

    void fleetPagesAcrossTies()
    {
        QFETCH(fleetview::Order, order);
        QFETCH(QString, filter);
        QFETCH(QString, letters);
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString prefix = addPagingFleet(*m_backend, session->orgId);
        const auto other = TestContext::forNewMember(*m_backend);
        addPagingFleet(*m_backend, other->orgId);
        filter.replace(QStringLiteral("{code}"), prefix);

        QCOMPARE(readAllPages(*session->context->kiosk, filter, order, 2), letters);
        // One page holding them all: the same rows in the same order.
        QCOMPARE(readAllPages(*session->context->kiosk, filter, order, 100), letters);
    }

    // The count line is counted by the backend over the whole fleet, by the console's own
    // presence rules at the console's instant: the edges of five minutes and of an hour.
    void fleetCountsMatchThePresenceRules()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QDateTime now
            = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00.500Z"), Qt::ISODateWithMs);
        const QString prefix = uniqueCode("COUNT");
        Json rows = Json::array();
        const QList<std::optional<qint64>> secondsAgo{-60, 0, 300, 301, 3600, 3601, 86400, std::nullopt};
        for (qsizetype index = 0; index < secondsAgo.size(); ++index) {
            Json row{{"org_id", session->orgId.toStdString()},
                     {"claim_code", QString(prefix + QString::number(index)).toStdString()}};
            row["last_seen_at"] = secondsAgo.at(index)
                ? Json(now.addSecs(-*secondsAgo.at(index)).toString(Qt::ISODateWithMs).toStdString())
                : Json();
            rows.push_back(row);
        }
        m_backend->insert(QStringLiteral("biz_kiosks"), rows);
        // Another organisation's kiosk counts for it alone.
        const auto other = TestContext::forNewMember(*m_backend);
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json{{"org_id", other->orgId.toStdString()},
                               {"claim_code", QString(prefix + QStringLiteral("x")).toStdString()}});

        const std::optional<FleetCounts> counts = waitForTask(session->context->kiosk->fleetCounts(now));
        QVERIFY(counts);
        const QString line
            = kioskpresence::countLine(counts->kiosks, counts->online, counts->offlineOverAnHour);
        QCOMPARE(line, QStringLiteral("8 kiosks · 3 online · 3 offline over an hour"));
        // The same rows counted by the console's rules.
        QCOMPARE(line, kioskpresence::countLine(wholeFleet(*session->context->kiosk), now));
    }

    void fleetProceduresOnlyForTheOrganisationsAdmins_data()
    {
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<bool>("employee"); // otherwise the owner of another organisation
        for (const char *procedure : {"biz_fleet_page", "biz_fleet_counts"}) {
            QTest::addRow("%s, employee", procedure) << QString::fromLatin1(procedure) << true;
            QTest::addRow("%s, another owner", procedure) << QString::fromLatin1(procedure) << false;
        }
    }

    void fleetProceduresOnlyForTheOrganisationsAdmins()
    {
        QFETCH(QString, procedure);
        QFETCH(bool, employee);
        const auto session = TestContext::forNewMember(*m_backend);
        addPagingFleet(*m_backend, session->orgId);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("caller"));
        const QString caller = m_backend->createUser(email);
        m_backend->addMember(employee ? session->orgId : m_backend->createOrg(QStringLiteral("Theirs")),
                             caller, employee ? QStringLiteral("employee") : QStringLiteral("owner"));
        const QString token
            = QString::fromStdString(m_backend->signIn(email).at("access_token").get<std::string>());
        Json params{{"p_org", session->orgId.toStdString()}};
        if (procedure == QLatin1String("biz_fleet_counts"))
            params["p_now"] = "2026-03-01T12:00:00Z";
        const auto response = m_backend->request("POST", QStringLiteral("/rest/v1/rpc/") + procedure,
                                                 QByteArray::fromStdString(params.dump()), token,
                                                 {{"Content-Type", "application/json"}});
        QCOMPARE(response.status, 403);
    }

    // More kiosks than the backend answers in one read, registered in one statement (so with
    // one time): the fleet is whole, each kiosk once.
    void fleetBeyondTheCapIsWhole()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString prefix = uniqueCode("BULK");
        m_backend->sql(QStringLiteral("insert into public.biz_kiosks (org_id, claim_code, status) "
                                      "select '%1', '%2-' || i, 'claimed' from generate_series(1, 1001) i")
                           .arg(session->orgId, prefix));
        // Pages as long as the backend's cap: the last one continues past it.
        const QList<RowMap> fleet = wholeFleet(*session->context->kiosk, 1000);
        QStringList codes;
        for (const RowMap &row : fleet)
            codes.append(text(row, "claim_code"));
        QCOMPARE(codes.size(), 1001);
        codes.removeDuplicates();
        QCOMPARE(codes.size(), 1001);
    }

    void programmingStoresTheDocument()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString code = uniqueCode("PROG");
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json{{"org_id", session->orgId.toStdString()}, {"claim_code", code.toStdString()}});
        const QString id = text(kioskByCode(*m_backend, code), "id");
        const KioskConfig config = configFor(id);
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);

        QCOMPARE(waitForTask(session->context->kiosk->programKiosk(config, id)), Result<>::done());

        const Json row = kioskByCode(*m_backend, code);
        QCOMPARE(text(row, "status"), QStringLiteral("programmed"));
        QVERIFY(row.at("programmed_template_id").is_null());
        QVERIFY(row.at("programmed_event_id").is_null());
        // Stored as an object (the database keeps its own member order).
        QVERIFY(row.at("playlist_json").is_object());
        QVERIFY(nlohmann::json::parse(row.at("playlist_json").dump())
                == nlohmann::json::parse(config.toJson().dump()));
        const QDateTime seen = QDateTime::fromString(text(row, "last_seen_at"), Qt::ISODateWithMs);
        QVERIFY2(seen >= before && seen <= QDateTime::currentDateTimeUtc().addSecs(5),
                 qPrintable(text(row, "last_seen_at")));
        QVERIFY(session->context->audit->lines().first().endsWith(QStringLiteral(" · Programmed kiosk ") + id
                                                                  + QStringLiteral(" online")));
    }

    void programmingAnotherOrganisationsKioskChangesNothing()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const auto other = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString code = uniqueCode("THEIRS");
        m_backend->insert(QStringLiteral("biz_kiosks"),
                          Json{{"org_id", other->orgId.toStdString()},
                               {"claim_code", code.toStdString()},
                               {"status", "claimed"}});
        const Json before = kioskByCode(*m_backend, code);
        const QString id = text(before, "id");

        // An update that matches no row changed nothing: refused, and nothing logged.
        QCOMPARE(waitForTask(session->context->kiosk->programKiosk(configFor(id), id)),
                 Result<>::failed(FailureKind::NotFound,
                                  QStringLiteral("Kiosk not changed: not permitted or no such kiosk")));
        QVERIFY(kioskByCode(*m_backend, code) == before);
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    void withoutAnOrganisation()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        m_backend->sql(
            QStringLiteral("delete from public.biz_memberships where user_id = '%1'").arg(session->userId));
        QVERIFY(!session->signIn());
        KioskService &kiosk = *session->context->kiosk;
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral("ANY"), QString())),
                 Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
        QCOMPARE(waitForTask(kiosk.programKiosk(configFor(QStringLiteral("k")), QStringLiteral("k"))),
                 Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
        QVERIFY(wholeFleet(kiosk).isEmpty());
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    void claimFallsBackToTheTableWhenTheProcedureIsGone()
    {
        std::unique_ptr<LocalBackend> backend = LocalBackend::startPrivate();
        backend->sql(QStringLiteral("drop function public.biz_claim_kiosk(text, uuid, text, text)"));
        const auto session = TestContext::forNewMember(*backend);
        QVERIFY(session->signIn());
        KioskService &kiosk = *session->context->kiosk;

        // No row of the organisation holds the code: the insert that follows is refused, since
        // kiosk rows come from the kiosks; nothing is logged.
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral(" NEW-1 "), QString())),
                 Result<>::failed(FailureKind::InvalidInput,
                                  QStringLiteral("No kiosk is waiting for this claim code")));
        QVERIFY(kioskByCode(*backend, QStringLiteral("NEW-1")).is_null());
        QVERIFY(session->context->audit->lines().isEmpty());

        // A row holding the code is updated; an empty label keeps the one it has.
        backend->insert(QStringLiteral("biz_kiosks"),
                        Json{{"org_id", session->orgId.toStdString()},
                             {"claim_code", "OLD-1"},
                             {"label", "Lobby"},
                             {"status", "programmed"}});
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral("OLD-1"), QString())), Result<>::done());
        Json row = kioskByCode(*backend, QStringLiteral("OLD-1"));
        QCOMPARE(text(row, "label"), QStringLiteral("Lobby"));
        QCOMPARE(text(row, "status"), QStringLiteral("claimed"));
        QCOMPARE(text(row, "unit_type"), QStringLiteral("pad"));
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral("OLD-1"), QStringLiteral("Bar"))),
                 Result<>::done());
        QCOMPARE(text(kioskByCode(*backend, QStringLiteral("OLD-1")), "label"), QStringLiteral("Bar"));
        QCOMPARE(session->context->audit->lines().size(), 2);

        // A blank code is refused rather than stored as a kiosk of its own.
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral("  "), QStringLiteral("Bar"))),
                 Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Claim code required")));
        QVERIFY(backend->select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.")).empty());

        // A code another organisation holds is out of this user's sight: refused like an
        // unknown code; nothing is logged.
        const auto other = TestContext::forNewMember(*backend);
        backend->insert(QStringLiteral("biz_kiosks"),
                        Json{{"org_id", other->orgId.toStdString()}, {"claim_code", "THEIRS-1"}});
        QCOMPARE(waitForTask(kiosk.claimKiosk(QStringLiteral("THEIRS-1"), QString())),
                 Result<>::failed(FailureKind::InvalidInput,
                                  QStringLiteral("No kiosk is waiting for this claim code")));
        QCOMPARE(text(kioskByCode(*backend, QStringLiteral("THEIRS-1")), "org_id"), other->orgId);
        QCOMPARE(session->context->audit->lines().size(), 2);
    }
};

QTEST_MAIN(KioskServiceTest)
#include "KioskServiceTest.moc"
