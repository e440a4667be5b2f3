// The secrets the central deals in: Argon2id password hashes, random session and enrolment
// tokens, and the keyed hashes under which the database keeps those tokens (a copy of the
// database alone cannot sign anyone in).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k27 {

inline constexpr size_t k_min_password_chars = 8;
// Bounds the work one request can ask of the hashing.
inline constexpr size_t k_max_password_bytes = 1024;

// Argon2id in libsodium's self-describing text form; nothing when out of memory.
std::optional<std::string> hash_password(std::string_view password);
bool verify_password(const std::string& hash, std::string_view password);
// Characters, not bytes: "contraseña" has ten.
size_t password_chars(std::string_view password);

// A session token: 256 random bits as hex.
std::string new_session_token();
// An enrolment token: the shared prefix followed by 160 random bits as hex.
std::string new_enroll_token();

// A password made for someone else's first sign-in, shown once: 16 characters from an alphabet
// without look-alikes (about 90 bits).
std::string new_initial_password();

class TokenHasher {
 public:
  // `key_hex`: 32 bytes as hex, from the data folder's secrets file.
  explicit TokenHasher(std::string_view key_hex = {});
  void set_key(std::string_view key_hex);
  // Keyed BLAKE2b of the token, as hex.
  std::string hash(std::string_view token) const;

 private:
  std::string m_key;
};

}  // namespace k27
