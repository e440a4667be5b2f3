/*
 * Stores each text redacted, cut and stamped with the time, and drops the oldest entries beyond
 * the limit. The secrets must be set before a text that holds them is added, since stored entries
 * are not redacted again.
 */
#include "agent/protocol_log.h"

#include "k27/clock.h"

namespace k27 {

void ProtocolLog::set_secrets(std::vector<std::string> secrets) {
  m_secrets.clear();
  for (auto& s : secrets)
    if (s.size() >= k_min_secret_chars) m_secrets.push_back(std::move(s));
}

std::string ProtocolLog::redact(std::string text) const {
  for (const auto& secret : m_secrets) {
    size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
      text.replace(at, secret.size(), "[redacted]");
      // Skips the ten characters just put in, so that a secret such as "redact" is not found again
      // inside its own replacement.
      at += 10;
    }
  }
  return text;
}

void ProtocolLog::add(const std::string& direction, const std::string& text) {
  // Redacted before cutting, so that a secret straddling the cut cannot leave half of itself.
  std::string clean = redact(text);
  const size_t full = clean.size();
  if (clean.size() > k_max_line_chars) {
    size_t cut = k_max_line_chars;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
  }
  m_entries.push_back(Entry{now_ms(), direction, std::move(clean), full});
  while (m_entries.size() > k_max_entries) m_entries.pop_front();
}

Json ProtocolLog::entries() const {
  Json out = Json::array();
  for (const auto& e : m_entries) {
    Json j = {{"ts", e.ts}, {"direction", e.direction}, {"text", e.text}};
    // The value is the full size in bytes, counted after redaction.
    if (e.full_size > e.text.size()) j["truncated"] = e.full_size;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace k27
