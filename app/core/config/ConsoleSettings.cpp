#include "core/config/ConsoleSettings.h"

#include <QCryptographicHash>
#include <QSettings>

namespace {

const QString geometrySetting = QStringLiteral("window/geometry");
const QString maximizedSetting = QStringLiteral("window/maximized");
const QString tabSetting = QStringLiteral("console/tab");
const QString organisationSetting = QStringLiteral("console/organisation");

// One key per header, whatever its length or characters: a hash of its cells.
QString mappingSetting(const QStringList &header)
{
    const QByteArray cells = header.join(QChar(0x1F)).toUtf8();
    return QStringLiteral("import/mapping_")
        + QString::fromLatin1(QCryptographicHash::hash(cells, QCryptographicHash::Sha1).toHex());
}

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

QStringList ConsoleSettings::columnMapping(const QStringList &header) const
{
    const QStringList fields = m_store->value(mappingSetting(header)).toStringList();
    return fields.size() == header.size() ? fields : QStringList();
}

void ConsoleSettings::rememberColumnMapping(const QStringList &header, const QStringList &fields)
{
    m_store->setValue(mappingSetting(header), fields);
    m_store->sync();
}

QString ConsoleSettings::listSort(const QString &list) const
{
    return m_store->value(QStringLiteral("lists/") + list + QStringLiteral("/sort")).toString();
}

void ConsoleSettings::rememberListSort(const QString &list, const QString &sort)
{
    m_store->setValue(QStringLiteral("lists/") + list + QStringLiteral("/sort"), sort);
    m_store->sync();
}
