#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace localsupabase {

// Failed password sign-ins per address: after `maxFailures` within `window`, the address is
// refused until the oldest of them is older than the window, whatever the password. Guessing
// one account's password then takes hours, not minutes.
class SignInLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    SignInLimiter(int maxFailures, std::chrono::seconds window)
        : m_maxFailures(maxFailures)
        , m_window(window)
    {
    }

    bool allows(const std::string &address, Clock::time_point now = Clock::now());
    void recordFailure(const std::string &address, Clock::time_point now = Clock::now());
    void recordSuccess(const std::string &address);

private:
    void forgetOld(std::deque<Clock::time_point> &failures, Clock::time_point now) const;

    int m_maxFailures;
    std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::map<std::string, std::deque<Clock::time_point>> m_failures;
};

} // namespace localsupabase
