// The conversation with one session's agent, kept for diagnostics: the most recent lines only,
// each cut to a readable length, with every secret the agent was given replaced before it is
// stored (an agent may echo its environment or a key back in a message).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

class ProtocolLog {
 public:
  static constexpr size_t k_max_entries = 400;
  static constexpr size_t k_max_line_chars = 2000;
  static constexpr size_t k_min_secret_chars = 6;

  // Values that must never appear in the log (keys, tokens, connection values).
  void set_secrets(std::vector<std::string> secrets);
  // direction: "in" (from the agent), "out" (to it), "stderr", or "note" (the kernel's own).
  void add(const std::string& direction, const std::string& text);
  // [{ts, direction, text, truncated?}], oldest first.
  Json entries() const;

 private:
  struct Entry {
    int64_t ts;
    std::string direction;
    std::string text;
    size_t full_size;
  };
  std::string redact(std::string text) const;
  std::vector<std::string> m_secrets;
  std::deque<Entry> m_entries;
};

}  // namespace k27
