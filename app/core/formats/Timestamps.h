#pragma once

#include <QString>

#include <chrono>

namespace timestamps {

using Clock = std::chrono::system_clock;

// UTC ISO-8601 with milliseconds, microseconds only when not zero, and "Z":
// 2025-03-01T14:05:09.123Z, 2025-03-01T14:05:09.123456Z
QString utcIso(Clock::time_point when);
QString utcIsoNow();

// Local time without zone: 2025-03-01T14:05:09.123 or 2025-03-01T14:05:09.123456
QString localIso(Clock::time_point when);

qint64 msSinceEpoch(Clock::time_point when);

} // namespace timestamps
