/*
 * Defines the categories the header declares, once for the whole program; each has all message
 * types enabled until logging rules say otherwise.
 */
#include "core/support/Logging.h"

Q_LOGGING_CATEGORY(lcAudit, "kestrin.audit")
Q_LOGGING_CATEGORY(lcAuth, "kestrin.auth")
Q_LOGGING_CATEGORY(lcCards, "kestrin.cards")
Q_LOGGING_CATEGORY(lcCrm, "kestrin.crm")
Q_LOGGING_CATEGORY(lcKiosk, "kestrin.kiosk")
Q_LOGGING_CATEGORY(lcOrg, "kestrin.org")
Q_LOGGING_CATEGORY(lcPolicy, "kestrin.policy")
Q_LOGGING_CATEGORY(lcRoster, "kestrin.roster")
Q_LOGGING_CATEGORY(lcScoreboard, "kestrin.scoreboard")
