#pragma once

#include <QLoggingCategory>

// Diagnostics of the console by area, for the debug console and never for the user. The lines
// keep their bracketed tags ("[Crm] …"), which people and tests search for; none carries a
// token or a password. QT_LOGGING_RULES="kestrin.crm.debug=false" silences one area.
Q_DECLARE_LOGGING_CATEGORY(lcAudit)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcCards)
Q_DECLARE_LOGGING_CATEGORY(lcCrm)
Q_DECLARE_LOGGING_CATEGORY(lcKiosk)
Q_DECLARE_LOGGING_CATEGORY(lcOrg)
Q_DECLARE_LOGGING_CATEGORY(lcPolicy)
Q_DECLARE_LOGGING_CATEGORY(lcRoster)
Q_DECLARE_LOGGING_CATEGORY(lcScoreboard)
