#include "core/services/KioskService.h"
#include "core/models/KioskForm.h"
#include "core/services/AuditService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTest>

#include <memory>

using supabase::Json;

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
        QVERIFY(waitForTask(session->context->kiosk->listKiosks()).isEmpty());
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

        const QList<RowMap> fleet = waitForTask(session->context->kiosk->listKiosks());
        QStringList codes;
        for (const RowMap &row : fleet)
            codes.append(text(row, "claim_code"));
        QCOMPARE(codes, (QStringList{newest, oldest}));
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
        const QList<RowMap> fleet = waitForTask(session->context->kiosk->listKiosks());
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
        QVERIFY(waitForTask(kiosk.listKiosks()).isEmpty());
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
