/*
 * Lists, counts, claims and programs the kiosks of the active organisation on the backend, and
 * writes a kiosk configuration to a drive or folder. The backend methods first read the
 * organisation active at that moment and stop early without one or without a client. Page reads,
 * claims and programming try a stored procedure first and turn to the biz_kiosks table when the
 * backend lacks it; the counts have no such second way. Nothing about a missing procedure is
 * remembered, so the next call tries it again. Claims, programming and the written file reach the
 * audit log only after they have succeeded.
 */
#include "core/services/KioskService.h"

#include "core/formats/Timestamps.h"
#include "core/models/KioskConfig.h"
#include "core/platform/FileDialogs.h"
#include "core/platform/RemovableDrives.h"
#include "core/platform/WellKnownFolders.h"
#include "core/services/ActiveOrganisation.h"
#include "core/services/AuditService.h"
#include "core/services/CrmContactWrites.h"
#include "core/services/RequestKeys.h"

#include <supabase/Client.h>

#include <QDir>
#include <QSaveFile>

namespace {

const QString kiosksTable = QStringLiteral("biz_kiosks");
const QString noOrg = QStringLiteral("No org");
// Goes out with every claim made here, whether through the procedure, the table update or the
// table insert.
const QString unitType = QStringLiteral("pad");

// Payloads are built outside the coroutines: GCC 12 cannot keep brace-initialised JSON with
// string-literal keys in a coroutine frame.
Json claimParameters(const QString &code, const QString &orgId, const QString &label)
{
    return Json{{"p_claim_code", code.toStdString()},
                {"p_org", orgId.toStdString()},
                {"p_label", label.toStdString()},
                {"p_unit_type", unitType.toStdString()}};
}

// Adds the key to the plain claim parameters, so the keyed and the unkeyed call differ in
// p_request_key alone.
Json keyedClaimParameters(const QString &code, const QString &orgId, const QString &label, const QString &key)
{
    Json params = claimParameters(code, orgId, label);
    params["p_request_key"] = key.toStdString();
    return params;
}

Json programParameters(const QString &orgId, const QString &kioskId, const KioskConfig &config,
                       const QString &key)
{
    return Json{{"p_org", orgId.toStdString()},
                {"p_kiosk", kioskId.toStdString()},
                {"p_playlist", config.toJson()},
                {"p_request_key", key.toStdString()}};
}

Json claimUpdate(const QString &orgId, const QString &label)
{
    Json values{{"org_id", orgId.toStdString()}, {"status", "claimed"}};
    // An empty label is left out of the update, so a row that already has a label keeps it.
    if (!label.isEmpty())
        values["label"] = label.toStdString();
    values["unit_type"] = unitType.toStdString();
    return values;
}

// For a code that matched no row. The insert therefore carries the code itself, and the label even
// when it is empty.
Json claimInsert(const QString &orgId, const QString &code, const QString &label)
{
    return Json{{"org_id", orgId.toStdString()},
                {"claim_code", code.toStdString()},
                {"label", label.toStdString()},
                {"unit_type", unitType.toStdString()},
                {"status", "claimed"}};
}

// Clears the template and event ids along with setting the playlist, so the row names one
// programme only. last_seen_at becomes the moment of programming, by this machine's clock.
Json programUpdate(const KioskConfig &config)
{
    return Json{{"programmed_template_id", nullptr},
                {"programmed_event_id", nullptr},
                {"playlist_json", config.toJson()},
                {"status", "programmed"},
                {"last_seen_at", timestamps::utcIsoNow().toStdString()}};
}

// The sort columns of a fleet page, the last one unique. The procedure's keys are never null.
QList<supabase::SortKey> fleetKeys(fleetview::Order order, bool procedure)
{
    const supabase::SortKey id{QStringLiteral("id"), true};
    const supabase::SortKey missing{QStringLiteral("name_missing"), true};
    const supabase::SortKey name{QStringLiteral("name_key"), true};
    // The flag in a sort key is true for ascending. Newest leaves the switch for the return at the
    // end, and without the procedure every order ends there too: the table read is sorted newest
    // first whatever was asked for.
    if (procedure) {
        switch (order) {
        case fleetview::Order::Newest:
            break;
        case fleetview::Order::Label:
            return {missing, name, id};
        case fleetview::Order::LastSeen:
            // Both seen orders settle equal times by name and then by id, so rows with the same
            // seen_key keep one fixed order from page to page.
            return {{QStringLiteral("seen_key"), false}, missing, name, id};
        case fleetview::Order::OfflineFirst:
            return {{QStringLiteral("seen_key"), true}, missing, name, id};
        }
    }
    return {{QStringLiteral("created_at"), false}, {QStringLiteral("id"), false}};
}

// The read of one fleet page: the fleet procedure's rows, or without it the table's.
supabase::QueryBuilder fleetPageQuery(supabase::Client *client, const QString &orgId, const QString &filter,
                                      fleetview::Order order, const Json &after, int limit, bool procedure)
{
    auto query = client->from(procedure ? QStringLiteral("biz_fleet_page") : kiosksTable);
    // Both branches confine the read to one organisation: the procedure takes it as a parameter,
    // the table read as a filter.
    if (procedure) {
        Json params = Json::object();
        params["p_org"] = orgId.toStdString();
        query.call(std::move(params));
    } else {
        query.select().eq(QStringLiteral("org_id"), orgId);
    }
    // A filter of blanks alone counts as no filter. Otherwise a row qualifies when the trimmed
    // text is found in any one of the three columns.
    const QString typed = filter.trimmed();
    if (!typed.isEmpty())
        query.anyContains({QStringLiteral("label"), QStringLiteral("claim_code"), QStringLiteral("status")},
                          typed);
    // `after` is the last row of the page before, and its values in the sort columns mark where
    // this page starts. Filter and order must therefore stay the same while paging, or rows are
    // skipped or repeated.
    query.keysetPage(fleetKeys(order, procedure), after, limit);
    return query;
}

// The time goes out in UTC whatever zone `now` is in: 14:00 at two hours ahead of UTC is sent as
// 12:00:00.000Z.
Json countParameters(const QString &orgId, const QDateTime &now)
{
    Json params = Json::object();
    params["p_org"] = orgId.toStdString();
    params["p_now"] = now.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return params;
}

// Throws for a column that is absent, null or not an integer, so a malformed answer is not shown
// as a count of zero.
qint64 countOf(const Json &row, const char *column)
{
    const auto found = row.find(column);
    if (found == row.end() || !found->is_number_integer())
        throw std::runtime_error("the fleet counts lack a count");
    return found->get<qint64>();
}

} // namespace

// Names the subfolder because targetFolder() adds it: the user picks its parent.
const QString KioskService::folderDialogTitle
    = QStringLiteral("Choose USB drive or folder for Lorvix\\kiosk_config.json");

// `org` and `audit` are used without a null check and must be set. The client, drives, dialogs and
// folders may be null; the methods test them before use.
KioskService::KioskService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit,
                           RemovableDrives *drives, FileDialogs *dialogs, WellKnownFolders *folders)
    : m_client(client)
    , m_org(org)
    , m_audit(audit)
    , m_drives(drives)
    , m_dialogs(dialogs)
    , m_folders(folders)
{
}

// Without a client or an organisation the page is empty and its `more` is false, which ends the
// paging. Parameters are taken by value because a coroutine's reference parameters could dangle
// once it suspends.
QCoro::Task<KeysetPage> KioskService::fleetPage(QString filter, fleetview::Order order, Json after, int limit)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return KeysetPage{};
    // Stays empty only when the procedure is missing. The table read waits until after the try
    // block because C++ allows no co_await inside a catch handler.
    std::optional<Json> rows;
    try {
        auto call = fleetPageQuery(m_client, *orgId, filter, order, after, limit, true);
        rows = co_await call.execute();
    } catch (const std::exception &error) {
        // Any other error goes to the caller, so a passing failure does not switch the list to the
        // table's order halfway through.
        if (!crmwrites::isMissingProcedure(error))
            throw;
    }
    if (rows)
        co_return KeysetPage::fromRows(*rows, limit);
    // A backend without the procedure: the table, newest first.
    auto query = fleetPageQuery(m_client, *orgId, filter, order, after, limit, false);
    const Json tableRows = co_await query.execute();
    // With a limit of 50, a page of 50 rows reports more even if they were the last; the next read
    // then brings an empty page and ends the list.
    co_return KeysetPage::fromRows(tableRows, limit);
}

// No value means there was nothing to ask, which differs from an organisation with zero kiosks.
// Backend errors, a missing procedure included, are thrown to the caller.
QCoro::Task<std::optional<FleetCounts>> KioskService::fleetCounts(QDateTime now)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return std::nullopt;
    const Json rows
        = co_await m_client->rpc(QStringLiteral("biz_fleet_counts"), countParameters(*orgId, now));
    // Takes the counts as a bare object or as an array of one row. An empty array, or one of
    // several rows, stays an array and fails the object check below.
    const Json &row = rows.is_array() && rows.size() == 1 ? rows.front() : rows;
    if (!row.is_object())
        throw std::runtime_error("the fleet counts are not a row");
    FleetCounts counts;
    counts.kiosks = countOf(row, "kiosks");
    counts.online = countOf(row, "online");
    counts.offlineOverAnHour = countOf(row, "offline_over_an_hour");
    co_return counts;
}

// Tries up to three ways in turn: the procedure with a request key, the same procedure without one
// if the keyed form is missing, then the table. The first success skips the rest.
QCoro::Task<Result<>> KioskService::claimKiosk(QString claimCode, QString label)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    const QString code = claimCode.trimmed();

    bool claimed = false;
    // Turns false only when the backend lacks the keyed form. After any other error it stays true,
    // so the unkeyed call is passed over and the claim goes on to the table.
    bool keyed = true;
    try {
        // One key for this claim: a resend after a lost answer neither claims again nor counts
        // a second miss against the organisation's claim budget.
        co_await requestkeys::rpc(m_client, QStringLiteral("biz_claim_kiosk"),
                                  keyedClaimParameters(code, *orgId, label, requestkeys::newKey()));
        claimed = true;
    } catch (const std::exception &error) {
        keyed = !crmwrites::isMissingProcedure(error);
    } catch (...) {
    }
    if (!claimed && !keyed) {
        try {
            co_await m_client->rpc(QStringLiteral("biz_claim_kiosk"), claimParameters(code, *orgId, label));
            claimed = true;
        } catch (...) {
            // A backend without the procedure (or refusing it) still gets the claim through the
            // table; only the fallback's own error is reported.
        }
    }

    if (!claimed) {
        // The table would take an empty code as a kiosk of its own, which no device shows.
        if (code.isEmpty())
            co_return Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Claim code required"));
        try {
            const Json updated = co_await m_client->from(kiosksTable)
                                     .update(claimUpdate(*orgId, label))
                                     .eq(QStringLiteral("claim_code"), code)
                                     .returning()
                                     .execute();
            // An update that matches nothing is no error, so the rows are asked back: none
            // returned means no row was updated for this code, and one is inserted.
            if (!updated.is_array() || updated.empty()) {
                co_await m_client->from(kiosksTable).insert(claimInsert(*orgId, code, label)).execute();
            }
        } catch (...) {
            co_return Result<>::failed(Failure::fromCurrentException());
        }
    }

    co_await m_audit->log(QStringLiteral("Claimed kiosk ") + claimCode);
    co_return Result<>::done();
}

// A string answer from the procedure means the kiosk was programmed; any other answer is reported
// as not found. Only a missing procedure leads to the table, while other backend errors end the
// call as a failure.
QCoro::Task<Result<>> KioskService::programKiosk(KioskConfig config, QString kioskId)
{
    const std::optional<QString> orgId = m_org->activeOrgId();
    if (!m_client || !orgId)
        co_return Result<>::failed(FailureKind::NotPermitted, noOrg);
    bool keyed = false;
    try {
        // One key for this programming: a resend after a lost answer writes nothing again.
        const Json programmed
            = co_await requestkeys::rpc(m_client, QStringLiteral("biz_program_kiosk"),
                                        programParameters(*orgId, kioskId, config, requestkeys::newKey()));
        keyed = true;
        if (!programmed.is_string())
            co_return Result<>::failed(FailureKind::NotFound,
                                       QStringLiteral("Kiosk not changed: not permitted or no such kiosk"));
    } catch (const std::exception &error) {
        if (!crmwrites::isMissingProcedure(error))
            co_return Result<>::failed(Failure::fromCurrentException());
    }
    // programThroughTable() writes its own audit line, so returning its result directly keeps the
    // programming from being logged twice.
    if (!keyed) {
        // A backend without the procedure: the table, as before it existed.
        co_return co_await programThroughTable(std::move(config), std::move(kioskId), *orgId);
    }
    co_await m_audit->log(QStringLiteral("Programmed kiosk ") + kioskId + QStringLiteral(" online"));
    co_return Result<>::done();
}

QCoro::Task<Result<>> KioskService::programThroughTable(KioskConfig config, QString kioskId, QString orgId)
{
    try {
        // An update that matches no row (another organisation's kiosk, one removed meanwhile,
        // or one row-level security hides) is no error: the row is asked back, and none means
        // nothing was programmed.
        const Json changedRows = co_await m_client->from(kiosksTable)
                                     .update(programUpdate(config))
                                     .eq(QStringLiteral("id"), kioskId)
                                     .eq(QStringLiteral("org_id"), orgId)
                                     .returning(QStringLiteral("id"))
                                     .execute();
        // Leaves before the audit line, so an update that changed nothing is not logged as
        // programming.
        if (!changedRows.is_array() || changedRows.empty())
            co_return Result<>::failed(FailureKind::NotFound,
                                       QStringLiteral("Kiosk not changed: not permitted or no such kiosk"));
    } catch (...) {
        co_return Result<>::failed(Failure::fromCurrentException());
    }
    co_await m_audit->log(QStringLiteral("Programmed kiosk ") + kioskId + QStringLiteral(" online"));
    co_return Result<>::done();
}

// Adds a separator only where the base lacks one: "E:\" gives "E:\Lorvix", and "/home/u" gives
// "/home/u/Lorvix" where the separator is a slash.
QString KioskService::targetFolder(const QString &base)
{
    const bool endsInSeparator = base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\'));
    return base + (endsInSeparator ? QString() : QString(QDir::separator())) + QStringLiteral("Lorvix");
}

// Needs neither backend nor organisation. The target is the first removable drive, taken without
// asking; with no drive, the folder the user picks; failing that, the Documents folder.
QCoro::Task<Result<QString>> KioskService::writeUsbConfig(KioskConfig config)
{
    const QByteArray content = config.encodeJson().toUtf8(); // UTF-8, no byte-order mark

    QString base;
    const QStringList roots = m_drives ? m_drives->listRoots() : QStringList();
    if (!roots.isEmpty()) {
        base = roots.first();
    } else {
        // Not a conditional expression: GCC 12 miscompiles co_await inside one.
        std::optional<QString> chosen;
        if (m_dialogs)
            chosen = co_await m_dialogs->chooseFolder(folderDialogTitle);
        // A dialog that brings no path does not stop the write: the file then goes to Documents.
        if (chosen && !chosen->isEmpty())
            base = *chosen;
        else if (m_folders)
            base = m_folders->documents();
        // An empty base must stop here, since targetFolder() would turn it into a folder at the
        // root of the file system.
        if (base.isEmpty())
            co_return Result<QString>::failed(FailureKind::Other,
                                              QStringLiteral("No Documents folder to write to"));
    }

    const QString folder = targetFolder(base);
    // mkpath() also succeeds when the folder already exists, so writing to the same drive again
    // works.
    if (!QDir().mkpath(folder))
        co_return Result<QString>::failed(
            FailureKind::Other,
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));

    const QString path
        = QDir::toNativeSeparators(folder + QDir::separator() + QStringLiteral("kiosk_config.json"));
    // The text goes to a temporary file beside the target, which then replaces it in one
    // step: a drive pulled out mid-write leaves the old file or none, never half of one.
    QSaveFile file(path);
    // With the fallback off, open() fails where no temporary file can be made, instead of writing
    // straight into the target and losing the one-step replacement.
    file.setDirectWriteFallback(false);
    // The order matters: commit() replaces the old file only after open and a complete write. If
    // either fails, commit() is not reached and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        co_return Result<QString>::failed(
            FailureKind::Other, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));

    co_await m_audit->log(QStringLiteral("USB kiosk_config → ") + path);
    co_return Result<QString>::done(QStringLiteral("Wrote ") + path);
}
