#pragma once

#include <QLoggingCategory>

namespace supabase {

// Diagnostics of the backend client. Lines never carry a token, a password or an
// Authorization header, not even at debug level.
Q_DECLARE_LOGGING_CATEGORY(lcSupabase)

} // namespace supabase
