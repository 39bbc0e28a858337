#pragma once

#include <QtGlobal>

namespace supabase {

// HTTP requests all clients of this process have handed to the network (auth, REST and
// functions, resends included): a figure for diagnostics such as a soak run's request count.
quint64 requestsSent();

} // namespace supabase
