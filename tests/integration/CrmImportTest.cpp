// The checked import against the stand-in: duplicates matched on the backend and skipped,
// filled or created; refused rows collected into the error file; and undo, also after contacts
// were changed since the import, and of a plain import that needed no check.
#include "core/services/AuditService.h"
#include "core/services/CrmService.h"
#include "testlib/LocalBackend.h"
#include "testlib/PlatformDoubles.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Ann and Bob are known; the file names Ann by her e-mail (other case, blanks around) and Bob by
// his phone (written another way), repeats Cara within itself, and has two rows no rule lets in.
const QString fileText = u"Name;E-mail;Mobile\n"
                         u"Ann A; ANN@example.com ;+1 555 0100\n"
                         u"Bob B;;+49170111\n"
                         u"Cara;cara@example.com;\n"
                         u"Cara again;CARA@example.com;0170 222\n"
                         u"Nobody;;\n"
                         u";;\n"
                         u"=1+2;not-an-address;\n"_s;

QList<ContactField> fileFields()
{
    return {ContactField::DisplayName, ContactField::Email, ContactField::Phone};
}

void seedKnownContacts(LocalBackend &backend, const QString &orgId)
{
    backend.insert(u"biz_contacts"_s,
                   Json{{"org_id", orgId.toStdString()},
                        {"source", "kiosk"},
                        {"email", "ann@example.com"},
                        {"created_at", "2026-01-01T00:00:00Z"}});
    backend.insert(u"biz_contacts"_s,
                   Json{{"org_id", orgId.toStdString()},
                        {"source", "kiosk"},
                        {"display_name", "Bob"},
                        {"phone", "+49 170 111"},
                        {"created_at", "2026-01-02T00:00:00Z"}});
}

// name|phone|email of every contact of the organisation, sorted; an absent value is "-".
QStringList contacts(LocalBackend &backend, const QString &orgId)
{
    QStringList lines;
    for (const Json &contact : backend.select(u"biz_contacts"_s, u"org_id=eq."_s + orgId)) {
        QStringList cells;
        for (const char *column : {"display_name", "phone", "email"})
            cells.append(contact[column].is_string()
                             ? QString::fromStdString(contact[column].get<std::string>())
                             : u"-"_s);
        lines.append(cells.join(u'|'));
    }
    lines.sort();
    return lines;
}

} // namespace

class CrmImportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void duplicatesFollowTheChoiceAndUndoRestores_data();
    void duplicatesFollowTheChoiceAndUndoRestores();
    void refusedRowsGoToTheErrorFile();
    void undoKeepsWhatChangedSince();
    void aPlainImportIsUndoneLikeAChecked_data();
    void aPlainImportIsUndoneLikeAChecked();
    void onlyAdministratorsOfTheOrganisationMatchOrUndo();

private:
    std::unique_ptr<TestContext> newOrganisation()
    {
        auto test = TestContext::forNewMember(*m_backend, u"owner"_s);
        if (!test->signIn())
            return nullptr;
        seedKnownContacts(*m_backend, test->orgId);
        return test;
    }

    std::unique_ptr<LocalBackend> m_backend;
};

void CrmImportTest::duplicatesFollowTheChoiceAndUndoRestores_data()
{
    QTest::addColumn<DuplicateChoice>("choice");
    QTest::addColumn<QString>("dryRun");
    QTest::addColumn<qint64>("created");
    QTest::addColumn<qint64>("filled");
    QTest::addColumn<qint64>("skipped");
    QTest::addColumn<QStringList>("after");

    const QStringList known{u"-|-|ann@example.com"_s, u"Bob|+49 170 111|-"_s};
    QTest::newRow("skip") << DuplicateChoice::Skip << u"2 new · 3 duplicates (skip) · 2 rows with errors"_s
                          << qint64{2} << qint64{0} << qint64{3}
                          << (known + QStringList{u"Cara|-|cara@example.com"_s, u"Nobody|-|-"_s});
    // Ann's empty name and phone are filled, Bob keeps his phone and gets no second name;
    // the second Cara row fills the phone of the contact the first one creates.
    QTest::newRow("fill") << DuplicateChoice::Fill
                          << u"2 new · 3 duplicates (fill empty fields) · 2 rows with errors"_s << qint64{2}
                          << qint64{1} << qint64{1}
                          << QStringList{u"Ann A|+1 555 0100|ann@example.com"_s, u"Bob|+49 170 111|-"_s,
                                         u"Cara|0170 222|cara@example.com"_s, u"Nobody|-|-"_s};
    QTest::newRow("create") << DuplicateChoice::Create
                            << u"2 new · 3 duplicates (create anyway) · 2 rows with errors"_s << qint64{5}
                            << qint64{0} << qint64{0}
                            << (known
                                + QStringList{u"Ann A|+1 555 0100|ANN@example.com"_s, u"Bob B|+49170111|-"_s,
                                              u"Cara again|0170 222|CARA@example.com"_s,
                                              u"Cara|-|cara@example.com"_s, u"Nobody|-|-"_s});
}

void CrmImportTest::duplicatesFollowTheChoiceAndUndoRestores()
{
    QFETCH(DuplicateChoice, choice);
    QFETCH(QString, dryRun);
    QFETCH(qint64, created);
    QFETCH(qint64, filled);
    QFETCH(qint64, skipped);
    QFETCH(QStringList, after);
    after.sort();
    auto test = newOrganisation();
    QVERIFY(test);
    CrmService &crm = *test->context->crm;
    const QStringList before = contacts(*m_backend, test->orgId);

    const Result<ImportCheck> check = waitForTask(crm.checkImport(fileText, u';', fileFields()));
    QVERIFY2(check.isDone(), qPrintable(check.message()));
    QCOMPARE(check.value().count(ImportRow::Kind::Existing), 2);
    QCOMPARE(check.value().count(ImportRow::Kind::InFile), 1);
    QCOMPARE(contactimport::dryRunLine(check.value(), choice, QLocale::c()), dryRun);
    // The check writes nothing.
    QCOMPARE(contacts(*m_backend, test->orgId), before);

    const Result<CheckedImportResult> outcome
        = waitForTask(crm.importChecked(check.value(), choice, u"people.csv"_s));
    QVERIFY2(outcome.isDone(), qPrintable(outcome.message()));
    QCOMPARE(outcome.value().created, created);
    QCOMPARE(outcome.value().filled, filled);
    QCOMPARE(outcome.value().skipped, skipped);
    QCOMPARE(outcome.value().refused.size(), 2);
    QCOMPARE(contacts(*m_backend, test->orgId), after);

    const Result<QList<CrmJob>> jobs = waitForTask(crm.recentJobs());
    QVERIFY(jobs.isDone());
    QVERIFY(!jobs.value().isEmpty());
    const CrmJob job = jobs.value().first();
    QCOMPARE(job.id, outcome.value().jobId);
    QCOMPARE(job.files, u"people.csv"_s);
    QCOMPARE(job.status, u"done"_s);
    QVERIFY(job.startedBy.contains(u'@'));
    QCOMPARE(job.result.value("created", -1), created);
    QVERIFY(job.undoable);

    const Result<UndoOutcome> undone = waitForTask(crm.undoImport(job.id));
    QVERIFY2(undone.isDone(), qPrintable(undone.message()));
    QCOMPARE(undone.value().removed, created);
    QCOMPARE(undone.value().kept, 0);
    QCOMPARE(contacts(*m_backend, test->orgId), before);
    QVERIFY(test->context->audit->lines().join(u'\n').contains(u"Undid import "_s + job.id));

    // Undone once is undone for good.
    const Result<UndoOutcome> again = waitForTask(crm.undoImport(job.id));
    QVERIFY(again.isFailed());
    QVERIFY2(again.message().contains(u"already undone"_s), qPrintable(again.message()));
    const Result<QList<CrmJob>> afterUndo = waitForTask(crm.recentJobs());
    QCOMPARE(afterUndo.value().first().status, u"undone"_s);
    QVERIFY(!afterUndo.value().first().undoable);
}

void CrmImportTest::refusedRowsGoToTheErrorFile()
{
    auto test = newOrganisation();
    QVERIFY(test);
    CrmService &crm = *test->context->crm;
    // A NUL character is text the database refuses: that row alone fails, with its reason.
    const QString text = fileText + u"Eve"_s + QChar(0) + u";eve@example.com;\nFinn;finn@example.com;\n"_s;
    const Result<ImportCheck> check = waitForTask(crm.checkImport(text, u';', fileFields()));
    QVERIFY(check.isDone());
    BatchLimits limits;
    limits.lines = 4; // the refused row sits in a batch with others
    crm.setBatchLimits(limits);
    const Result<CheckedImportResult> outcome
        = waitForTask(crm.importChecked(check.value(), DuplicateChoice::Skip, u"people.csv"_s));
    QVERIFY2(outcome.isDone(), qPrintable(outcome.message()));
    QCOMPARE(outcome.value().created, 3); // Cara, Nobody, Finn
    QCOMPARE(outcome.value().refused.size(), 3);
    QCOMPARE(outcome.value().refused[2].line, 8);
    QVERIFY(!outcome.value().refused[2].error.isEmpty());
    QVERIFY(contacts(*m_backend, test->orgId).contains(u"Finn|-|finn@example.com"_s));

    QTemporaryDir dir;
    const QString path = dir.filePath(u"errors.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    const Result<std::optional<QString>> saved
        = waitForTask(crm.saveErrorRows(check.value(), outcome.value().refused, u"people.csv"_s));
    QVERIFY(saved.isDone());
    QCOMPARE(saved.value(), std::optional<QString>(path));
    QCOMPARE(test->fileDialogs->saveRequests.last().title, u"Save error rows"_s);
    QCOMPARE(test->fileDialogs->saveRequests.last().suggestedName, u"people_errors.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u"\r\n"_s);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], u"Name,E-mail,Mobile,error"_s);
    QCOMPARE(lines[1], u",,,\"No name, phone or e-mail\""_s);
    // A cell that a spreadsheet would run as a formula is written with an apostrophe.
    QCOMPARE(lines[2], u"'=1+2,not-an-address,,E-mail is not an address"_s);
    QVERIFY(lines[3].startsWith(u"Eve"_s));
}

void CrmImportTest::undoKeepsWhatChangedSince()
{
    auto test = newOrganisation();
    QVERIFY(test);
    CrmService &crm = *test->context->crm;
    const Result<ImportCheck> check = waitForTask(crm.checkImport(fileText, u';', fileFields()));
    QVERIFY(check.isDone());
    const Result<CheckedImportResult> outcome
        = waitForTask(crm.importChecked(check.value(), DuplicateChoice::Fill, u"people.csv"_s));
    QVERIFY(outcome.isDone());

    // Someone edits the contact the import created for Cara, and the phone it filled in for Ann.
    const QString org = test->orgId;
    m_backend->sql(u"update biz_contacts set display_name = 'Cara C' where org_id = '"_s + org
                   + u"' and email = 'cara@example.com'"_s);
    m_backend->sql(u"update biz_contacts set phone = '+1 555 0199' where org_id = '"_s + org
                   + u"' and email = 'ann@example.com'"_s);

    const Result<UndoOutcome> undone = waitForTask(crm.undoImport(outcome.value().jobId));
    QVERIFY2(undone.isDone(), qPrintable(undone.message()));
    QCOMPARE(undone.value().removed, 1); // Nobody
    QCOMPARE(undone.value().kept, 2); // Cara's contact, and Ann's
    QCOMPARE(undone.value().cleared, 1); // Ann's name; her phone holds another value now
    QCOMPARE(contacts(*m_backend, org),
             (QStringList{u"-|+1 555 0199|ann@example.com"_s, u"Bob|+49 170 111|-"_s,
                          u"Cara C|0170 222|cara@example.com"_s}));
    QCOMPARE(contactimport::undoneText(undone.value().removed, undone.value().kept, QLocale::c()),
             u"Undone: 1 removed, 2 kept because they changed since"_s);
}

void CrmImportTest::aPlainImportIsUndoneLikeAChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failure"); // how the import's message starts; empty: done
    QTest::addColumn<QString>("status"); // of the job record
    QTest::addColumn<int>("written");

    // Batches of two rows: the last row goes alone, and must be recorded all the same.
    QTest::newRow("done") << u"name,email\nOne,one@x.test\nTwo,two@x.test\nThree,\nFour,\nFive,\n"_s
                          << QString() << u"done"_s << 5;
    // The database takes no NUL: the import stops at that row, and what it wrote can be undone.
    QTest::newRow("stopped by a refused row")
        << u"name\nOne\nTwo\nThree\nBad\u0000Row\nFive\n"_s << u"CSV import stopped after 3 of 5 rows: "_s
        << u"failed"_s << 3;
}

// A file that needs no decision is written by the plain import, yet its job keeps the ids it
// created: "Undo import" takes them back as it does a checked import's, keeping what changed.
void CrmImportTest::aPlainImportIsUndoneLikeAChecked()
{
    QFETCH(QString, text);
    QFETCH(QString, failure);
    QFETCH(QString, status);
    QFETCH(int, written);
    auto test = newOrganisation();
    QVERIFY(test);
    CrmService &crm = *test->context->crm;
    crm.setBatchLimits({2, qsizetype{512} * 1024});
    const QString org = test->orgId;
    const QStringList before = contacts(*m_backend, org);

    const Result<> imported = waitForTask(crm.importCsvText(text, {}, {}, u"clean.csv"_s));
    if (failure.isEmpty())
        QVERIFY2(imported.isDone(), qPrintable(imported.message()));
    else
        QVERIFY2(imported.isFailed() && imported.message().startsWith(failure),
                 qPrintable(imported.message()));
    QCOMPARE(contacts(*m_backend, org).size(), before.size() + written);

    // The record of the plain import as before, plus the checked import's payload.
    const Json records = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org);
    QCOMPARE(records.size(), 1u);
    QCOMPARE(memberText(records[0], "status"), status);
    QCOMPARE(QString::fromStdString(records[0]["result_json"].dump()),
             QStringLiteral(R"({"imported":%1})").arg(written));
    const Json &payload = records[0]["payload_json"];
    QCOMPARE(memberText(payload, "file"), u"clean.csv"_s);
    QCOMPARE(payload["created"].size(), static_cast<size_t>(written));
    for (const Json &created : payload["created"])
        QVERIFY(created["id"].is_string() && created["sig"].is_string());
    QVERIFY(payload["filled"] == Json::array());

    const Result<QList<CrmJob>> jobs = waitForTask(crm.recentJobs());
    QVERIFY(jobs.isDone());
    QCOMPARE(jobs.value().size(), 1);
    QCOMPARE(jobs.value().first().files, u"clean.csv"_s);
    QVERIFY(jobs.value().first().undoable);

    m_backend->sql(u"update biz_contacts set phone = '0170 999' where org_id = '"_s + org
                   + u"' and display_name = 'Two'"_s);
    const Result<UndoOutcome> undone = waitForTask(crm.undoImport(jobs.value().first().id));
    QVERIFY2(undone.isDone(), qPrintable(undone.message()));
    QCOMPARE(undone.value().removed, written - 1);
    QCOMPARE(undone.value().kept, 1);
    QCOMPARE(undone.value().cleared, 0);
    QStringList expected = before;
    expected.append(failure.isEmpty() ? u"Two|0170 999|two@x.test"_s : u"Two|0170 999|-"_s);
    expected.sort();
    QCOMPARE(contacts(*m_backend, org), expected);
    QVERIFY(waitForTask(crm.undoImport(jobs.value().first().id)).isFailed());
}

void CrmImportTest::onlyAdministratorsOfTheOrganisationMatchOrUndo()
{
    auto owner = newOrganisation();
    QVERIFY(owner);
    const Result<ImportCheck> check
        = waitForTask(owner->context->crm->checkImport(fileText, u';', fileFields()));
    QVERIFY(check.isDone());
    const Result<CheckedImportResult> outcome = waitForTask(
        owner->context->crm->importChecked(check.value(), DuplicateChoice::Skip, u"people.csv"_s));
    QVERIFY(outcome.isDone());

    // An employee, not an administrator, may not match, even in their own organisation.
    auto member = TestContext::forNewMember(*m_backend, u"employee"_s);
    QVERIFY(member->signIn());
    QVERIFY(waitForTask(member->context->crm->checkImport(fileText, u';', fileFields())).isFailed());
    // An administrator of another organisation cannot reach this organisation's import.
    auto other = newOrganisation();
    QVERIFY(other);
    QVERIFY(waitForTask(other->context->crm->undoImport(outcome.value().jobId)).isFailed());
    QCOMPARE(contacts(*m_backend, owner->orgId).size(), 4);
}

QTEST_GUILESS_MAIN(CrmImportTest)
#include "CrmImportTest.moc"
