/*
 * Reads and writes the window placement, tab, organisation and fleet order in one QSettings store
 * under fixed keys. Each remember method calls sync() after writing, so the value reaches
 * permanent storage without waiting for a later flush. Values are not cached here; only the tab
 * has extra state, a flag that lets it be handed out once per object.
 */
#include "core/config/ConsoleSettings.h"

#include <QSettings>

namespace {

const QString geometrySetting = QStringLiteral("window/geometry");
const QString maximizedSetting = QStringLiteral("window/maximized");
const QString tabSetting = QStringLiteral("console/tab");
const QString organisationSetting = QStringLiteral("console/organisation");
const QString fleetOrderSetting = QStringLiteral("kiosk/fleetOrder");

} // namespace

ConsoleSettings::ConsoleSettings()
    : m_store(std::make_unique<QSettings>())
{
}

ConsoleSettings::ConsoleSettings(const QString &iniFile)
    : m_store(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

ConsoleSettings::~ConsoleSettings() = default;

std::optional<ConsoleSettings::WindowPlacement> ConsoleSettings::windowPlacement() const
{
    const QRect geometry = m_store->value(geometrySetting).toRect();
    // A missing key converts to a null rectangle, which is not valid, so a first run gives no
    // placement whatever the maximised flag holds.
    if (!geometry.isValid())
        return std::nullopt;
    return WindowPlacement{geometry, m_store->value(maximizedSetting, false).toBool()};
}

void ConsoleSettings::rememberWindowPlacement(const WindowPlacement &placement)
{
    m_store->setValue(geometrySetting, placement.normalGeometry);
    m_store->setValue(maximizedSetting, placement.maximized);
    m_store->sync();
}

std::optional<QString> ConsoleSettings::takeTabToRestore()
{
    if (m_tabTaken)
        return std::nullopt;
    // Set before the lookup, so a first call that finds no tab also uses up the one chance: a tab
    // remembered later is not handed back by this object.
    m_tabTaken = true;
    const QString tab = m_store->value(tabSetting).toString();
    if (tab.isEmpty())
        return std::nullopt;
    return tab;
}

void ConsoleSettings::rememberTab(const QString &tabKey)
{
    m_store->setValue(tabSetting, tabKey);
    m_store->sync();
}

QString ConsoleSettings::lastOrganisation() const
{
    return m_store->value(organisationSetting).toString();
}

void ConsoleSettings::rememberOrganisation(const QString &orgId)
{
    m_store->setValue(organisationSetting, orgId);
    m_store->sync();
}

QString ConsoleSettings::fleetOrder() const
{
    return m_store->value(fleetOrderSetting).toString();
}

void ConsoleSettings::rememberFleetOrder(const QString &order)
{
    m_store->setValue(fleetOrderSetting, order);
    m_store->sync();
}
