#pragma once

#include "core/formats/JsonText.h"
#include "core/rules/FleetView.h"
#include "core/services/KeysetPage.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace supabase {
class Client;
}
class AuditService;
class FileDialogs;
class KioskConfig;
class ActiveOrganisation;
class RemovableDrives;
class WellKnownFolders;

// The whole fleet's count line: kiosks, those online and those offline over an hour.
struct FleetCounts
{
    qint64 kiosks = 0;
    qint64 online = 0;
    qint64 offlineOverAnHour = 0;
};

// The active organisation's kiosks: the fleet, claiming by code, programming online and the
// configuration file for kiosks set up from a USB drive. Holds nothing between calls: the
// client and the active organisation are read at every call.
class KioskService
{
public:
    KioskService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit,
                 RemovableDrives *drives, FileDialogs *dialogs, WellKnownFolders *folders);

    // A page of at most `limit` of the active organisation's kiosks in `order`, those whose
    // label, claim code or status contains `filter` whatever its case (every kiosk for a blank
    // one), continuing after `after` (a page's `last`; null for the first page). The backend
    // filters and orders; ties go by name, then id, so no kiosk is skipped or shown twice across
    // pages. Without the fleet procedure the table is read newest first whatever the order.
    // Empty without a backend or an organisation; a failing read throws.
    QCoro::Task<KeysetPage> fleetPage(QString filter, fleetview::Order order, Json after, int limit);
    // The whole fleet counted by the backend at the instant `now`. Nothing without a backend or an
    // organisation; a failing read throws.
    QCoro::Task<std::optional<FleetCounts>> fleetCounts(QDateTime now);
    // `claimCode` as typed (trimmed here); `label` already trimmed. Without a backend or an
    // active organisation both fail as not permitted with "No org".
    QCoro::Task<Result<>> claimKiosk(QString claimCode, QString label);
    // Fails as not found with "Kiosk not changed: …" when no kiosk of the active organisation
    // has that id.
    QCoro::Task<Result<>> programKiosk(KioskConfig config, QString kioskId);
    // "Wrote " and the file's path; a failure's text is why the file could not be written.
    QCoro::Task<Result<QString>> writeUsbConfig(KioskConfig config);

    static const QString folderDialogTitle;

    // `base` joined with "Lorvix", one separator between them.
    static QString targetFolder(const QString &base);

private:
    // Programming by an update of the table, for a backend without biz_program_kiosk.
    QCoro::Task<Result<>> programThroughTable(KioskConfig config, QString kioskId, QString orgId);

    supabase::Client *m_client;
    ActiveOrganisation *m_org;
    AuditService *m_audit;
    RemovableDrives *m_drives;
    FileDialogs *m_dialogs;
    WellKnownFolders *m_folders;
};
