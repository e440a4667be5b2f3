#include "attempt_limiter.h"

#include <iterator>

namespace k27 {

void AttemptLimiter::configure(int limit, int64_t window_ms) {
  m_limit = limit;
  m_window_ms = window_ms;
}

void AttemptLimiter::expire(std::deque<int64_t>& times, int64_t now) const {
  while (!times.empty() && times.front() <= now - m_window_ms) times.pop_front();
}

int64_t AttemptLimiter::wait_ms(const std::string& key, int64_t now) {
  auto it = m_attempts.find(key);
  if (it == m_attempts.end()) return 0;
  expire(it->second, now);
  if (it->second.empty()) {
    m_attempts.erase(it);
    return 0;
  }
  if (static_cast<int>(it->second.size()) < m_limit) return 0;
  // The attempt that must leave the window before another one fits.
  int64_t oldest = it->second[it->second.size() - static_cast<size_t>(m_limit)];
  return oldest + m_window_ms - now;
}

void AttemptLimiter::record(const std::string& key, int64_t now) {
  // Many keys tried once each (a sweep over guessed emails) must not grow the table for good.
  if (m_attempts.size() >= k_sweep_at) {
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
      expire(it->second, now);
      it = it->second.empty() ? m_attempts.erase(it) : std::next(it);
    }
  }
  auto& times = m_attempts[key];
  expire(times, now);
  times.push_back(now);
  // Nothing older than the last `limit` attempts can matter.
  while (static_cast<int>(times.size()) > m_limit) times.pop_front();
}

void AttemptLimiter::forgive_one(const std::string& key) {
  auto it = m_attempts.find(key);
  if (it == m_attempts.end() || it->second.empty()) return;
  it->second.pop_back();
  if (it->second.empty()) m_attempts.erase(it);
}

}  // namespace k27
