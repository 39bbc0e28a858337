/*
 * Defines the one logging category behind the client's diagnostic lines.
 */
#include "Logging.h"

namespace supabase {

Q_LOGGING_CATEGORY(lcSupabase, "kestrin.supabase")

} // namespace supabase
