// Counts sign-in attempts per key (an account's email, a client address) in a sliding window
// and says how long a key must wait once it has used up its attempts. Pure bookkeeping: the
// caller passes the time, so the rule is tested without waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace k27 {

class AttemptLimiter {
 public:
  static constexpr size_t k_sweep_at = 10000;

  AttemptLimiter(int limit, int64_t window_ms) : m_limit(limit), m_window_ms(window_ms) {}
  void configure(int limit, int64_t window_ms);

  // 0 when the key may try now; otherwise the milliseconds until its oldest counted attempt
  // leaves the window.
  int64_t wait_ms(const std::string& key, int64_t now);
  // Counts an attempt (before its outcome is known, so parallel attempts count too).
  void record(const std::string& key, int64_t now);
  // A successful attempt: the key's count starts over.
  void clear(const std::string& key) { m_attempts.erase(key); }
  // Takes back the newest attempt of the key (a success that must not count against an address).
  void forgive_one(const std::string& key);
  void reset() { m_attempts.clear(); }
  size_t keys() const { return m_attempts.size(); }

 private:
  void expire(std::deque<int64_t>& times, int64_t now) const;

  int m_limit;
  int64_t m_window_ms;
  std::unordered_map<std::string, std::deque<int64_t>> m_attempts;
};

}  // namespace k27
