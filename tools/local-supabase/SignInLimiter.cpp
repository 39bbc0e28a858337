#include "SignInLimiter.h"

namespace localsupabase {

void SignInLimiter::forgetOld(std::deque<Clock::time_point> &failures, Clock::time_point now) const
{
    while (!failures.empty() && now - failures.front() >= m_window)
        failures.pop_front();
}

bool SignInLimiter::allows(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_failures.find(address);
    if (found == m_failures.end())
        return true;
    forgetOld(found->second, now);
    return static_cast<int>(found->second.size()) < m_maxFailures;
}

void SignInLimiter::recordFailure(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Addresses whose failures have all expired are dropped now and then, so that a stream
    // of made-up addresses does not grow the map without end.
    if (m_failures.size() > 10000) {
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            forgetOld(it->second, now);
            it = it->second.empty() ? m_failures.erase(it) : std::next(it);
        }
    }
    auto &failures = m_failures[address];
    forgetOld(failures, now);
    failures.push_back(now);
    while (static_cast<int>(failures.size()) > m_maxFailures)
        failures.pop_front();
}

void SignInLimiter::recordSuccess(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(address);
}

} // namespace localsupabase
