#pragma once

#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

// What the console keeps between runs for this user of the machine: where its window was, the
// tab and the organisation it showed last. Nothing secret goes here: the session lives in the
// credential store.
class ConsoleSettings
{
public:
    // The platform's settings store of this user, under the application's organisation and name.
    ConsoleSettings();
    // An INI file of its own (tests).
    explicit ConsoleSettings(const QString &iniFile);
    ~ConsoleSettings();
    ConsoleSettings(const ConsoleSettings &) = delete;
    ConsoleSettings &operator=(const ConsoleSettings &) = delete;

    struct WindowPlacement
    {
        QRect normalGeometry; // the window's content area when neither maximised nor minimised
        bool maximized = false;
    };
    std::optional<WindowPlacement> windowPlacement() const;
    void rememberWindowPlacement(const WindowPlacement &placement);

    // The tab the previous run showed last, once a run: the first console of a run opens on it,
    // one after a sign-out and a new sign-in opens on the first tab again.
    std::optional<QString> takeTabToRestore();
    void rememberTab(const QString &tabKey);

    // The organisation the console showed last (empty when none was remembered).
    QString lastOrganisation() const;
    void rememberOrganisation(const QString &orgId);

    // The order the kiosk fleet was last shown in (a name of fleetview::orderKey), empty when
    // none was chosen.
    QString fleetOrder() const;
    void rememberFleetOrder(const QString &order);

private:
    std::unique_ptr<QSettings> m_store;
    bool m_tabTaken = false;
};
