#pragma once

#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class MemberPicker;
class QPushButton;
class QSlider;
class Switch;
struct AppContext;

// The Policy tab: the organisation's two publish cooldowns and one member's three push
// permissions, each saved with its own button. The member list follows the roster. Nothing is
// saved that was not loaded first: the cooldowns load when the screen opens and again for
// another active organisation, and their Save waits for them; a member's switches and Save wait
// for that member's row.
class PolicyScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PolicyScreen(AppContext &context, QWidget *parent = nullptr);

    int identityHours() const { return m_identityHours; }
    int offersHours() const { return m_offersHours; }
    std::optional<QString> selectedMember() const { return m_selectedMember; }
    // A save runs, or the cooldowns are loading.
    bool isBusy() const { return m_actions.isBusy() || m_cooldowns == Load::Running; }
    QString status() const { return m_status; }

    static constexpr int identityMaximum = 720;
    static constexpr int offersMaximum = 168;

private:
    enum class Load { Running, Done, Failed };

    QCoro::Task<> loadOrgPolicy();
    void activeOrgChanged();
    QCoro::Task<> selectMember(const QString &userId);
    void memberCleared();
    void saveOrgPolicy();
    void saveMemberPolicy();

    void setStatus(const QString &text);
    void updateButtons();
    // A stored value beyond a slider's range is kept: the slider shows it at its end.
    void showCooldowns();
    void showMembers();

    AppContext &m_context;
    int m_identityHours = 168;
    int m_offersHours = 24;
    QString m_status;
    std::optional<QString> m_selectedMember;
    // Whether the values on screen are the stored ones: only then may they be saved.
    Load m_cooldowns = Load::Running;
    std::optional<Load> m_memberLoad;
    ScreenActions m_actions;
    LoadGeneration m_orgPolicyLoads;
    // Only the answer for the member chosen last is shown.
    LoadGeneration m_memberLoads;

    QLabel *m_identityTitle = nullptr;
    QSlider *m_identitySlider;
    QLabel *m_offersTitle = nullptr;
    QSlider *m_offersSlider;
    QWidget *m_cooldownsFailure;
    QLabel *m_cooldownsError;
    QPushButton *m_retry;
    QPushButton *m_saveOrg;
    MemberPicker *m_member;
    Switch *m_allowIdentity;
    Switch *m_allowOffers;
    Switch *m_allowContext;
    QPushButton *m_saveMember;
    QWidget *m_statusGap;
    QLabel *m_statusLabel;
};
