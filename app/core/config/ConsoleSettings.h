#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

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

    // What each column of an imported file with this exact header was mapped to last time, by
    // position (field names such as "email" or "ignore"); empty when none was kept.
    QStringList columnMapping(const QStringList &header) const;
    void rememberColumnMapping(const QStringList &header, const QStringList &fields);

    // The sort order a list was left in ("email", "joined", as the list names its orders), or
    // empty when none was remembered. `list` names the list ("roster").
    QString listSort(const QString &list) const;
    void rememberListSort(const QString &list, const QString &sort);

private:
    std::unique_ptr<QSettings> m_store;
    bool m_tabTaken = false;
};
