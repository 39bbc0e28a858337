#pragma once

#include "gui/screens/ScreenActions.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class MemberPicker;
class QPushButton;
struct AppContext;

// The "Wipe" tab: terminate an active member at once, after a confirmation. Offered are the
// active members the signed-in user may terminate.
class WipeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit WipeScreen(AppContext &context, QWidget *parent = nullptr);

    bool isBusy() const { return m_actions.isBusy(); }
    QString statusText() const { return m_status; }
    std::optional<QString> selectedUserId() const { return m_selectedUserId; }

private:
    QCoro::Task<> terminate();
    void select(const QString &userId);
    void redraw();

    AppContext &m_context;
    std::optional<QString> m_selectedUserId;
    std::optional<QString> m_selectedEmail;
    QString m_status;
    ScreenActions m_actions;

    MemberPicker *m_member;
    QPushButton *m_terminateButton;
    QLabel *m_statusLabel;
};
