// Secrets the central must give back to machines later (provider API keys, work secrets), so
// they cannot be hashed: they are sealed with a key derived from the data folder's key, and a
// copy of the database alone reveals none of them. Nothing here ever reaches an HTTP answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k27 {

class Sealer {
 public:
  // `key_hex`: the data folder's 32-byte key as hex; a subkey of it seals.
  void set_key(std::string_view key_hex);
  // Nonce and ciphertext, as hex.
  std::string seal(std::string_view plain) const;
  std::optional<std::string> open(std::string_view sealed_hex) const;

 private:
  std::string m_key;
};

// What the panels show of a key: its first and last few characters.
std::string masked_hint(std::string_view secret);

}  // namespace k27
