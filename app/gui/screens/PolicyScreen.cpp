/*
 * Shows two cooldown sliders and one member's three switches, and moves their values between the
 * widgets and PolicyService. A slider move and a finished load both write m_identityHours and
 * m_offersHours, from which showCooldowns redraws titles and sliders. The states m_cooldowns and
 * m_memberLoad decide what updateButtons unlocks and what the two save methods accept, so a change
 * of either must be followed by updateButtons. Loads go through m_actions.load, saves through
 * m_actions.run, and their callbacks bring the outcome back to the widgets. When the active
 * organisation changes, the member choice is dropped before the cooldowns are read again.
 */
#include "gui/screens/PolicyScreen.h"

#include "core/services/ActiveOrganisation.h"
#include "core/services/AppContext.h"
#include "core/services/OrgService.h"
#include "core/services/PolicyService.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/MemberPicker.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Switch.h"
#include "gui/widgets/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A list entry: its title above a slider over whole hours.
QSlider *addCooldown(QVBoxLayout *column, QLabel *&title, const QString &name, int maximum)
{
    auto *entry = new QWidget;
    auto *layout = new QVBoxLayout(entry);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    title = widgets::plainLabel(QString());
    layout->addWidget(title);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(1, maximum);
    slider->setSingleStep(1);
    // The accessible name stays the bare name, while the visible title changes with the hours.
    slider->setAccessibleName(name);
    title->setBuddy(slider);
    layout->addWidget(slider);
    column->addWidget(entry);
    return slider;
}

// Without stored hours the title has no number: a default must not pass for a stored value.
QString cooldownTitle(const QString &name, std::optional<int> hours)
{
    if (!hours)
        return name;
    // With the name "Offers cooldown" and 24 hours this gives "Offers cooldown: 24 h".
    return name + QStringLiteral(": ") + QString::number(*hours) + QStringLiteral(" h");
}

QString savedMemberText(const QString &name)
{
    return QStringLiteral("Saved member push policy for ") + name;
}

} // namespace

// Builds all widgets first, then connects them, and only then fills them and starts the load,
// because the callbacks and show methods use the widgets without null checks. The callback given
// to m_actions ignores its flag: updateButtons asks isBusy itself.
PolicyScreen::PolicyScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool) { updateButtons(); })
{
    setObjectName(QStringLiteral("policyScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);

    column->addWidget(typography::makeTitle(QStringLiteral("Publish policy")));
    auto *about = new QLabel(
        QStringLiteral("Writes biz_org_publish_policy / biz_member_push_policy (org admins only)."));
    about->setObjectName(QStringLiteral("muted"));
    about->setWordWrap(true);
    column->addWidget(about);

    m_identitySlider
        = addCooldown(column, m_identityTitle, QStringLiteral("Identity cooldown"), identityMaximum);
    m_offersSlider = addCooldown(column, m_offersTitle, QStringLiteral("Offers cooldown"), offersMaximum);
    // Created without a visibility of its own: updateButtons shows this row only in the Failed
    // state, so the error text and Retry come and go together.
    m_cooldownsFailure = new QWidget;
    auto *failureRow = new QHBoxLayout(m_cooldownsFailure);
    failureRow->setContentsMargins(16, 0, 16, 8);
    m_cooldownsError = widgets::plainLabel(QString());
    m_cooldownsError->setObjectName(QStringLiteral("cooldownsError"));
    m_cooldownsError->setWordWrap(true);
    m_cooldownsError->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failureRow->addWidget(m_cooldownsError, 1);
    m_retry = controls::makeButton(QStringLiteral("Retry"), controls::ButtonStyle::Outlined);
    failureRow->addWidget(m_retry);
    column->addWidget(m_cooldownsFailure);
    m_saveOrg
        = controls::makeButton(QStringLiteral("Save org policy → Supabase"), controls::ButtonStyle::Filled);
    column->addWidget(m_saveOrg, 0, Qt::AlignLeft);

    column->addSpacing(16);
    column->addWidget(typography::makeMediumTitle(QStringLiteral("Member push policy")));
    m_member = new MemberPicker(QStringLiteral("Select teammate"));
    column->addWidget(m_member);
    m_allowIdentity = new Switch(QStringLiteral("Allow identity pushes"));
    m_allowOffers = new Switch(QStringLiteral("Allow offer pushes"));
    m_allowContext = new Switch(QStringLiteral("Allow context pushes"));
    // All three start checked but say nothing yet about a member: updateButtons keeps them locked
    // until a member's row has been read.
    for (Switch *toggle : {m_allowIdentity, m_allowOffers, m_allowContext}) {
        toggle->setChecked(true);
        column->addWidget(toggle);
    }
    m_saveMember
        = controls::makeButton(QStringLiteral("Save member push policy"), controls::ButtonStyle::Outlined);
    column->addWidget(m_saveMember, 0, Qt::AlignLeft);

    m_statusGap = new QWidget;
    m_statusGap->setFixedHeight(8);
    column->addWidget(m_statusGap);
    m_statusLabel = widgets::plainLabel(QString());
    m_statusLabel->setObjectName(QStringLiteral("statusLine"));
    m_statusLabel->setAccessibleName(QStringLiteral("Status"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_statusLabel);

    // The slider's value goes into the field first, since showCooldowns draws the title from the
    // field and not from the slider.
    connect(m_identitySlider, &QSlider::valueChanged, this, [this](int hours) {
        m_identityHours = hours;
        showCooldowns();
    });
    connect(m_offersSlider, &QSlider::valueChanged, this, [this](int hours) {
        m_offersHours = hours;
        showCooldowns();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] { loadOrgPolicy(); });
    connect(m_saveOrg, &QPushButton::clicked, this, [this] { saveOrgPolicy(); });
    connect(m_member, &MemberPicker::memberChosen, this,
            [this](const QString &userId) { selectMember(userId); });
    connect(m_member, &MemberPicker::choiceCleared, this, &PolicyScreen::memberCleared);
    connect(m_saveMember, &QPushButton::clicked, this, [this] { saveMemberPolicy(); });
    connect(m_context.org.get(), &OrgService::changed, this, &PolicyScreen::showMembers);
    connect(m_context.org->active(), &ActiveOrganisation::activeChanged, this,
            &PolicyScreen::activeOrgChanged);

    // m_cooldowns starts as Running, so the titles first appear without hours. showMembers also
    // calls updateButtons, which sets the first enabled states and hides the failure row. The
    // empty status hides its line and gap.
    showCooldowns();
    showMembers();
    setStatus(QString());
    loadOrgPolicy();
}

// Draws both cooldowns from the fields and the load state. While a load runs or has failed, the
// titles lose their hours, but the sliders still stand at the values held.
void PolicyScreen::showCooldowns()
{
    const bool loaded = m_cooldowns == Load::Done;
    m_identityTitle->setText(cooldownTitle(QStringLiteral("Identity cooldown"),
                                           loaded ? std::optional(m_identityHours) : std::nullopt));
    m_offersTitle->setText(cooldownTitle(QStringLiteral("Offers cooldown"),
                                         loaded ? std::optional(m_offersHours) : std::nullopt));
    // Only the user's moves change the hours; showing a value does not.
    const QSignalBlocker identityBlocker(m_identitySlider);
    const QSignalBlocker offersBlocker(m_offersSlider);
    // With 1000 stored identity hours the slider stands at 720 while the title says 1000 h and the
    // field keeps 1000. Were the signals not blocked, this call would write 720 into the field,
    // and the next save would send it although the user changed nothing.
    m_identitySlider->setValue(std::clamp(m_identityHours, 1, identityMaximum));
    m_offersSlider->setValue(std::clamp(m_offersHours, 1, offersMaximum));
}

// Runs at start, on each OrgService change and after a switch of organisation. It hands the picker
// the current roster and puts the present choice back into the field.
void PolicyScreen::showMembers()
{
    m_member->setMembers(m_context.org->roster(), [](const RosterMember &member) -> QString {
        return member.email + QStringLiteral(" (") + member.role + QLatin1Char(')');
    });
    // A member who is not in this roster stays selected; the field then shows its hint. Without
    // a choice the field keeps what is being typed.
    if (m_selectedMember)
        m_member->setChosen(m_selectedMember);
    updateButtons();
}

// Clears the tooltip with each new text, because saveMemberPolicy leaves a member id there that
// belongs to its own message only. The gap and the label hide together, so an empty status takes
// up no room.
void PolicyScreen::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setToolTip(QString());
    m_statusLabel->setText(text);
    m_statusGap->setVisible(!text.isEmpty());
    m_statusLabel->setVisible(!text.isEmpty());
}

// Derives every enabled state from the two load states, the member choice and isBusy. Since isBusy
// includes loading cooldowns, the member's Save waits for them too. The sliders stay usable during
// a save, which has already copied its hours.
void PolicyScreen::updateButtons()
{
    const bool cooldownsLoaded = m_cooldowns == Load::Done;
    m_identitySlider->setEnabled(cooldownsLoaded);
    m_offersSlider->setEnabled(cooldownsLoaded);
    m_saveOrg->setEnabled(!isBusy() && cooldownsLoaded);
    m_cooldownsFailure->setVisible(m_cooldowns == Load::Failed);

    // The switches show the chosen member's row or nothing editable.
    const bool memberLoaded = m_selectedMember && m_memberLoad == Load::Done;
    for (Switch *toggle : {m_allowIdentity, m_allowOffers, m_allowContext})
        toggle->setEnabled(memberLoaded);
    m_saveMember->setEnabled(!isBusy() && memberLoaded);
}

// Serves the first load, Retry and a switch of organisation. Failures go to the row beneath the
// sliders and not to the status line, which may be showing the result of a save.
QCoro::Task<> PolicyScreen::loadOrgPolicy()
{
    PolicyService *policy = m_context.policy.get();
    // Running is set before the request starts, so that hours from an earlier load can be neither
    // edited nor saved meanwhile.
    m_cooldowns = Load::Running;
    showCooldowns();
    updateButtons();
    return m_actions.load(
        m_orgPolicyLoads, [policy] { return policy->loadOrgPolicy(); },
        [this](const OrgPolicy &loaded) {
            // Both hours and the state must be set before the redraw: showCooldowns puts the
            // numbers into the titles only in the Done state.
            m_identityHours = loaded.identityHours;
            m_offersHours = loaded.offersHours;
            m_cooldowns = Load::Done;
            showCooldowns();
            updateButtons();
        },
        [this](const Failure &failure) {
            qCDebug(lcPolicy).noquote() << QStringLiteral("[Policy] load: ") + failure.message;
            // The fields still hold their earlier or default hours. The Failed state keeps them
            // out of the titles and makes saveOrgPolicy refuse them.
            m_cooldowns = Load::Failed;
            m_cooldownsError->setText(QStringLiteral("Could not load the cooldowns: ") + failure.message);
            showCooldowns();
            updateButtons();
        });
}

void PolicyScreen::activeOrgChanged()
{
    // What is on screen belongs to the previous organisation: its cooldowns and its member may
    // not be saved into this one, and their loads still in flight are dropped.
    m_memberLoads.invalidate();
    m_selectedMember.reset();
    m_memberLoad.reset();
    // Back to the constructor's positions, so the previous member's permissions do not remain
    // visible on the locked switches.
    for (Switch *toggle : {m_allowIdentity, m_allowOffers, m_allowContext})
        toggle->setChecked(true);
    setStatus(QString());
    // The field has to be emptied here: showMembers calls setChosen only when a member is
    // selected.
    m_member->setChosen(std::nullopt);
    showMembers();
    loadOrgPolicy();
}

void PolicyScreen::memberCleared()
{
    // The field no longer names the member whose switches are shown: nothing may be saved for
    // a member the user cannot see.
    if (m_memberLoad == Load::Failed)
        setStatus(QString());
    // Dropping the load comes with clearing the choice: a late answer would otherwise set the
    // state to Done and move the switches with no member selected.
    m_memberLoads.invalidate();
    m_selectedMember.reset();
    m_memberLoad.reset();
    updateButtons();
}

// Reads the chosen member's row and unlocks the switches once it has been understood. Until then
// they keep their former positions, locked, and saveMemberPolicy refuses to run.
QCoro::Task<> PolicyScreen::selectMember(const QString &userId)
{
    PolicyService *policy = m_context.policy.get();
    // A failed read of the previous choice says nothing about this one.
    if (m_memberLoad == Load::Failed)
        setStatus(QString());
    m_selectedMember = userId;
    m_memberLoad = Load::Running;
    updateButtons();
    // One path for both kinds of failure, a failed request and an unreadable row. It is copied
    // into the two callbacks below, so it outlives this call.
    auto failed = [this](const QString &message) {
        qCDebug(lcPolicy).noquote() << QStringLiteral("[Policy] member: ") + message;
        m_memberLoad = Load::Failed;
        setStatus(QStringLiteral("Could not load the member's push policy: ") + message);
        updateButtons();
    };
    // The request captures userId by value, because the parameter is only a reference to the
    // caller's string.
    return m_actions.load(
        m_memberLoads, [policy, userId] { return policy->loadMemberPolicy(userId); },
        [this, failed](const std::optional<RowMap> &row) {
            MemberPermissions permissions;
            // The row is converted completely before a switch is touched. If fromRow throws, the
            // switches keep their positions and the state becomes Failed instead of Done.
            try {
                permissions = MemberPermissions::fromRow(row);
            } catch (const std::exception &error) {
                // A row that cannot be read is a failed read.
                failed(errorText(error));
                return;
            }
            m_allowIdentity->setChecked(permissions.allowIdentity);
            m_allowOffers->setChecked(permissions.allowOffers);
            m_allowContext->setChecked(permissions.allowContext);
            m_memberLoad = Load::Done;
            updateButtons();
        },
        [failed](const Failure &failure) { failed(failure.message); });
}

void PolicyScreen::saveOrgPolicy()
{
    // Repeats the conditions under which updateButtons enables the button, so the rule holds for a
    // direct call as well.
    if (isBusy() || m_cooldowns != Load::Done)
        return;
    PolicyService *policy = m_context.policy.get();
    setStatus(QStringLiteral("Saving…"));
    // The hours are copied at this moment: a slider moved during the save changes the screen but
    // not what is sent. Either outcome replaces "Saving…" in the status line.
    m_actions.run(
        [policy, identityHours = m_identityHours, offersHours = m_offersHours] {
            return policy->upsertOrgPolicy(identityHours, offersHours);
        },
        [this](const Result<QString> &result) {
            setStatus(result.isDone() ? result.value() : result.message());
        });
}

void PolicyScreen::saveMemberPolicy()
{
    // A selected member alone is not enough: until the row is read, the switches still show
    // positions from before this choice.
    if (isBusy() || !m_selectedMember || m_memberLoad != Load::Done)
        return;
    PolicyService *policy = m_context.policy.get();
    setStatus(QStringLiteral("Saving member…"));
    // Switches and member are copied together, so the permissions sent belong to the member shown
    // at the click. The result callback keeps its own copy: if A is saved and B chosen before the
    // answer, the message still names A.
    m_actions.run(
        [policy, allowContext = m_allowContext->isChecked(), allowIdentity = m_allowIdentity->isChecked(),
         allowOffers = m_allowOffers->isChecked(), member = *m_selectedMember] {
            return policy->upsertMemberPolicy(allowContext, allowIdentity, allowOffers, member);
        },
        [this, member = *m_selectedMember](const Result<QString> &result) {
            // Named by e-mail as the picker shows the member; the id stays in the tooltip.
            setStatus(result.isDone() ? savedMemberText(m_member->model()->nameOf(member))
                                      : result.message());
            // Must follow setStatus, which clears the tooltip. A failed save gets the id as well,
            // so its message can be matched to a member.
            m_statusLabel->setToolTip(member);
        });
}
