#pragma once

#include "core/formats/JsonText.h"
#include "core/models/KioskForm.h"
#include "core/rules/FleetView.h"
#include "core/services/KeysetPage.h"
#include "gui/screens/Reloadable.h"
#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TileList;
class TilePager;
struct TileRow;
struct FleetCounts;
struct AppContext;

// The Kiosk tab: the form a kiosk configuration is built from (written to a USB drive or sent
// to the selected kiosk) and the organisation's fleet, where kiosks are claimed by code and each
// shows whether it is online, by the platform's clock when the fleet is shown.
// Everything starts afresh each time the screen is created.
class KioskScreen
    : public QWidget
    , public Reloadable
{
    Q_OBJECT
public:
    explicit KioskScreen(AppContext &context, QWidget *parent = nullptr);

    // Loads the fleet again.
    void reload() override { loadFleet(); }

    // Rows read per page as the fleet list scrolls.
    static constexpr int fleetPageRows = 100;

    QString status() const;
    std::optional<QString> selectedKioskId() const { return m_selectedKioskId; }
    bool isBusy() const { return m_actions.isBusy(); }
    KioskFormValues formValues() const;
    // Fixes the clock and random draws of built configurations (tests).
    void setEnvironment(KioskFormEnvironment environment) { m_environment = std::move(environment); }

    // Row texts as the fleet list shows them.
    static QString rowTitle(const RowMap &row);
    static QString rowSubtitle(const RowMap &row);
    // Whether the kiosk is alive at `now`, and when it was last programmed if it was:
    // "Seen 3 h ago · Programmed 2 h ago".
    static QString rowPresence(const RowMap &row, const QDateTime &now);
    // The question asked before programming the kiosk titled `kioskTitle`, with the changes
    // listed under it or, without `changes`, saying that there are none.
    static QString previewText(const QString &kioskTitle, bool changes);

private:
    // Reads the fleet's rows again (as many as are shown) and its count line.
    void loadFleet();
    QCoro::Task<void> loadCounts();
    QCoro::Task<KeysetPage> readFleetPage(Json after, int rows);
    fleetview::Order fleetOrder() const;
    void claim();
    void program();
    // Shows what would change on the kiosk; programs it once the user agrees.
    QCoro::Task<void> previewAndProgram(KioskConfig config, QString kioskId);
    void runProgram(KioskConfig config, const QString &kioskId);
    const RowMap *fleetRow(const QString &kioskId) const;
    void writeUsb();

    // The configuration, or nothing after the refusal has been put on the status line.
    std::optional<KioskConfig> buildConfig();
    void setStatus(const QString &text);
    void updateButtons();
    // Shows the list, or why it is empty, after each read.
    void showFleet();
    static TileRow fleetTile(const RowMap &row, const QDateTime &now);
    void select(const QString &kioskId);

    AppContext &m_context;
    KioskFormEnvironment m_environment;
    std::optional<QString> m_selectedKioskId;
    ScreenActions m_actions;
    LoadGeneration m_countLoads;

    QLineEdit *m_displayName;
    QLineEdit *m_company;
    QLineEdit *m_phone;
    QLineEdit *m_email;
    QLineEdit *m_website;
    QLineEdit *m_purposeGate;
    QLineEdit *m_guestQuestion;
    QComboBox *m_mode;
    QComboBox *m_cardKind;
    QPlainTextEdit *m_offerBody;
    QLineEdit *m_expiresDays;
    QPushButton *m_writeUsb;
    QPushButton *m_program;
    QLabel *m_status;
    QLineEdit *m_claimCode;
    QPushButton *m_claim;
    QLabel *m_fleetCount;
    QLineEdit *m_filter;
    QComboBox *m_order;
    QLabel *m_noMatch;
    TileList *m_fleetList;
    TilePager *m_fleetPager;
    QLabel *m_noOrgNote;
};
