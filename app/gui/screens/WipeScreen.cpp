/*
 * Lets a signed-in user pick one roster member and have that member disabled, logged out and wiped
 * right after a confirmation. The selection in m_selectedUserId and m_selectedEmail is the shared
 * state: select() sets it, clearing the picker or a successful termination resets it, and redraw()
 * drops it when the member is no longer offered. After each such change redraw() brings the
 * picker, the button and the status label in line with it. terminate() is a coroutine that copies
 * the selection, asks, and then runs the request through m_actions.
 */
#include "gui/screens/WipeScreen.h"

#include "core/platform/ConfirmDialogs.h"
#include "core/services/AppContext.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "core/services/TerminateService.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/MemberPicker.h"
#include "gui/widgets/PlainLabel.h"
#include "gui/widgets/ScrollPage.h"
#include "gui/widgets/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString activeStatus = QStringLiteral("active");
const QString ownerRole = QStringLiteral("owner");

QString confirmText(const QString &email)
{
    return QStringLiteral("Disable, force logout, and wipe vault for ") + email + u'?';
}

QList<RosterMember> offeredMembers(const AppContext &context)
{
    // The backend refuses terminating oneself, and an owner unless an owner asks: such entries
    // would only lead to a refusal.
    const std::optional<QString> self = context.auth->userId();
    const std::optional<OrgMembership> active = context.org->activeOrg();
    // Without an active organisation this is false, so owners are left out. An owner who asks is
    // offered the other active owners as well.
    const bool ownerAsks = active && active->role == ownerRole;
    QList<RosterMember> offered;
    for (const RosterMember &member : context.org->roster()) {
        if (member.status == activeStatus && member.userId != self && (ownerAsks || member.role != ownerRole))
            offered.append(member);
    }
    return offered;
}

} // namespace

WipeScreen::WipeScreen(AppContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(this, [this](bool) { redraw(); })
{
    setObjectName(QStringLiteral("wipeScreen"));
    QVBoxLayout *column = ScrollPage::fillScreen(this);
    column->addWidget(typography::makeTitle(QStringLiteral("Fire / terminate")));
    auto *about
        = new QLabel(QStringLiteral("Immediate (not 2am batch): disable login, force logout, wipe that "
                                    "user’s Lorvix org vault on next check-in. Disclosed in Lorvix ToS."));
    about->setWordWrap(true);
    column->addWidget(about);
    column->addSpacing(8);

    auto *caption = new QLabel(QStringLiteral("Member to wipe"));
    caption->setObjectName(QStringLiteral("fieldLabel"));
    column->addWidget(caption);
    m_member = new MemberPicker(QStringLiteral("Member to wipe"));
    m_member->setMaximumWidth(480);
    caption->setBuddy(m_member->field());
    column->addWidget(m_member);
    column->addSpacing(8);
    m_terminateButton = controls::makeButton(QStringLiteral("Disable · logout · wipe vault"),
                                             controls::ButtonStyle::Filled);
    column->addWidget(m_terminateButton, 0, Qt::AlignLeft);
    m_statusLabel = widgets::plainLabel(QString());
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addSpacing(8);
    column->addWidget(m_statusLabel);

    connect(m_member, &MemberPicker::memberChosen, this, &WipeScreen::select);
    // Only the member the field names can be terminated.
    connect(m_member, &MemberPicker::choiceCleared, this, [this] {
        m_selectedUserId.reset();
        m_selectedEmail.reset();
        redraw();
    });
    // A QCoro task starts at once and runs on after its Task object is dropped, so the slot need
    // not wait for it.
    connect(m_terminateButton, &QPushButton::clicked, this, [this] { terminate(); });
    // Last, because redraw() uses the picker, the button and the label created above.
    redraw();
}

void WipeScreen::select(const QString &userId)
{
    m_selectedUserId = userId;
    // The old email goes first, so that an id missing from the offered members is not paired with
    // the previous member's address.
    m_selectedEmail.reset();
    for (const RosterMember &member : offeredMembers(m_context)) {
        if (member.userId == userId) {
            m_selectedEmail = member.email;
            break;
        }
    }
    redraw();
}

void WipeScreen::redraw()
{
    // The list is refreshed before the choice is checked, since the check looks the id up in the
    // picker's model.
    m_member->setMembers(offeredMembers(m_context));
    // A member no longer offered (terminated meanwhile) cannot stay chosen out of sight.
    if (m_selectedUserId && !m_member->model()->member(*m_selectedUserId)) {
        m_selectedUserId.reset();
        m_selectedEmail.reset();
    }
    // Called too when only the picker still has a choice, so that an empty selection is passed on
    // to it.
    if (m_selectedUserId || m_member->chosen())
        m_member->setChosen(m_selectedUserId);
    m_terminateButton->setEnabled(!m_actions.isBusy() && m_selectedUserId.has_value());
    m_statusLabel->setText(m_status);
    m_statusLabel->setVisible(!m_status.isEmpty());
}

QCoro::Task<> WipeScreen::terminate()
{
    if (m_actions.isBusy() || !m_selectedUserId)
        co_return;
    // Copied before the wait: the selection can change while the question is open, and the request
    // must go to the member the question named.
    const QString userId = *m_selectedUserId;
    const QString email = m_selectedEmail.value_or(userId);
    ConfirmDialogs *dialogs = m_context.platform.confirmDialogs.get();
    TerminateService *service = m_context.terminate.get();

    // None once the screen is gone.
    std::optional<bool> confirmed = false;
    // Without a dialog service the answer stays false and nothing is terminated.
    if (dialogs) {
        QCoro::Task<bool> question = dialogs->confirm(QStringLiteral("Confirm terminate"), confirmText(email),
                                                      QStringLiteral("Cancel"), QStringLiteral("Terminate"));
        confirmed = co_await m_actions.whileAlive(std::move(question));
    }
    // An empty answer is tested first, which keeps m_actions untouched once the screen is gone.
    // The busy state is asked again because another action may have begun during the question.
    if (!confirmed || !*confirmed || m_actions.isBusy())
        co_return;

    m_status = QStringLiteral("Calling biz-terminate-member…");
    auto start = [service, email, userId] { return service->terminateMember(email, userId); };
    auto finish = [this](const Result<QString> &result) {
        m_status = result.isDone() ? result.value() : QStringLiteral("Failed: ") + result.message();
        // A failure keeps the member chosen, so the user can try again without picking anew.
        if (result.isDone()) {
            m_selectedUserId.reset();
            m_selectedEmail.reset();
        }
        redraw();
    };
    co_await m_actions.run(std::move(start), std::move(finish));
}
