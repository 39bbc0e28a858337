#include "gui/screens/PolicyScreen.h"

#include "core/services/AppContext.h"
#include "core/services/OrgService.h"
#include "core/services/PolicyService.h"
#include "core/support/Logging.h"
#include "core/support/StateError.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Switch.h"
#include "gui/widgets/Typography.h"

#include <QComboBox>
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
    slider->setAccessibleName(name);
    title->setBuddy(slider);
    layout->addWidget(slider);
    column->addWidget(entry);
    return slider;
}

QString cooldownTitle(const QString &name, int hours)
{
    return name + QStringLiteral(": ") + QString::number(hours) + QStringLiteral(" h");
}

} // namespace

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
    m_saveOrg
        = controls::makeButton(QStringLiteral("Save org policy → Supabase"), controls::ButtonStyle::Filled);
    column->addWidget(m_saveOrg, 0, Qt::AlignLeft);

    column->addSpacing(16);
    column->addWidget(typography::makeMediumTitle(QStringLiteral("Member push policy")));
    m_member = new QComboBox;
    m_member->setPlaceholderText(QStringLiteral("Select teammate"));
    m_member->setAccessibleName(QStringLiteral("Select teammate"));
    column->addWidget(m_member);
    m_allowIdentity = new Switch(QStringLiteral("Allow identity pushes"));
    m_allowOffers = new Switch(QStringLiteral("Allow offer pushes"));
    m_allowContext = new Switch(QStringLiteral("Allow context pushes"));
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

    connect(m_identitySlider, &QSlider::valueChanged, this, [this](int hours) {
        m_identityHours = hours;
        showCooldowns();
    });
    connect(m_offersSlider, &QSlider::valueChanged, this, [this](int hours) {
        m_offersHours = hours;
        showCooldowns();
    });
    connect(m_saveOrg, &QPushButton::clicked, this, [this] { saveOrgPolicy(); });
    connect(m_member, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            selectMember(m_member->itemData(index).toString());
    });
    connect(m_saveMember, &QPushButton::clicked, this, [this] { saveMemberPolicy(); });
    connect(m_context.org.get(), &OrgService::changed, this, &PolicyScreen::showMembers);

    showCooldowns();
    showMembers();
    setStatus(QString());
    loadOrgPolicy();
}

void PolicyScreen::showCooldowns()
{
    m_identityTitle->setText(cooldownTitle(QStringLiteral("Identity cooldown"), m_identityHours));
    m_offersTitle->setText(cooldownTitle(QStringLiteral("Offers cooldown"), m_offersHours));
    // Only the user's moves change the hours; showing a value does not.
    const QSignalBlocker identityBlocker(m_identitySlider);
    const QSignalBlocker offersBlocker(m_offersSlider);
    m_identitySlider->setValue(std::clamp(m_identityHours, 1, identityMaximum));
    m_offersSlider->setValue(std::clamp(m_offersHours, 1, offersMaximum));
}

void PolicyScreen::showMembers()
{
    const QSignalBlocker blocker(m_member);
    m_member->clear();
    const QList<RosterMember> roster = m_context.org->roster();
    for (const RosterMember &member : roster)
        m_member->addItem(member.email + QStringLiteral(" (") + member.role + QLatin1Char(')'),
                          member.userId);
    // A member who is not in this roster stays selected; the drop-down then shows its hint.
    m_member->setCurrentIndex(m_selectedMember ? m_member->findData(*m_selectedMember) : -1);
    updateButtons();
}

void PolicyScreen::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusGap->setVisible(!text.isEmpty());
    m_statusLabel->setVisible(!text.isEmpty());
}

void PolicyScreen::updateButtons()
{
    m_saveOrg->setEnabled(!m_actions.isBusy());
    m_saveMember->setEnabled(!m_actions.isBusy() && m_selectedMember.has_value());
}

QCoro::Task<> PolicyScreen::loadOrgPolicy()
{
    PolicyService *policy = m_context.policy.get();
    return m_actions.load(
        m_orgPolicyLoads, [policy] { return policy->loadOrgPolicy(); },
        [this](const OrgPolicy &loaded) {
            m_identityHours = loaded.identityHours;
            m_offersHours = loaded.offersHours;
            showCooldowns();
        },
        // The cooldowns stay as they were; nothing is shown.
        [](const Failure &failure) {
            qCDebug(lcPolicy).noquote() << QStringLiteral("[Policy] load: ") + failure.message;
        });
}

QCoro::Task<> PolicyScreen::selectMember(const QString &userId)
{
    PolicyService *policy = m_context.policy.get();
    m_selectedMember = userId;
    updateButtons();
    return m_actions.load(
        m_memberLoads, [policy, userId] { return policy->loadMemberPolicy(userId); },
        [this](const std::optional<RowMap> &row) {
            MemberPermissions permissions;
            try {
                permissions = MemberPermissions::fromRow(row);
            } catch (const std::exception &error) {
                // A row that cannot be read is a failed read.
                qCDebug(lcPolicy).noquote() << QStringLiteral("[Policy] member: ") + errorText(error);
                return;
            }
            m_allowIdentity->setChecked(permissions.allowIdentity);
            m_allowOffers->setChecked(permissions.allowOffers);
            m_allowContext->setChecked(permissions.allowContext);
        },
        // The switches keep their values; the member stays selected.
        [](const Failure &failure) {
            qCDebug(lcPolicy).noquote() << QStringLiteral("[Policy] member: ") + failure.message;
        });
}

void PolicyScreen::saveOrgPolicy()
{
    if (m_actions.isBusy())
        return;
    PolicyService *policy = m_context.policy.get();
    setStatus(QStringLiteral("Saving…"));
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
    if (m_actions.isBusy() || !m_selectedMember)
        return;
    PolicyService *policy = m_context.policy.get();
    setStatus(QStringLiteral("Saving member…"));
    m_actions.run(
        [policy, allowContext = m_allowContext->isChecked(), allowIdentity = m_allowIdentity->isChecked(),
         allowOffers = m_allowOffers->isChecked(), member = *m_selectedMember] {
            return policy->upsertMemberPolicy(allowContext, allowIdentity, allowOffers, member);
        },
        [this](const Result<QString> &result) {
            setStatus(result.isDone() ? result.value() : result.message());
        });
}
