#pragma once

#include "core/formats/JsonText.h"
#include "core/support/Result.h"

#include <QCoro/QCoroTask>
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

// The active organisation's kiosks: the fleet, claiming by code, programming online and the
// configuration file for kiosks set up from a USB drive. Holds nothing between calls: the
// client and the active organisation are read at every call.
class KioskService
{
public:
    KioskService(supabase::Client *client, ActiveOrganisation *org, AuditService *audit,
                 RemovableDrives *drives, FileDialogs *dialogs, WellKnownFolders *folders);

    // The active organisation's rows of biz_kiosks, newest first. Backend errors reach the caller.
    QCoro::Task<QList<RowMap>> listKiosks();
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
