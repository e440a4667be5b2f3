/*
 * Turns passwords and tokens into what the database can keep, and makes new random ones. Passwords
 * go through Argon2id, whose salt and cost settings travel inside the hash text, so
 * verify_password needs nothing else. Tokens are random already and go through a fast keyed hash
 * with no salt: the same token and key give the same text, which lets a store look a token up by
 * its hash.
 */
#include "credentials.h"

#include <sodium.h>

#include "k27/json_util.h"
#include "k27/security.h"
#include "k27/token_prefixes.h"

namespace k27 {

namespace {
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}
}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  if (!sodium_ready()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
  // crypto_pwhash_STRBYTES counts the closing zero, so a text of that length or more cannot be a
  // hash made here.
  if (!sodium_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

size_t password_chars(std::string_view password) {
  size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped: "ñ" is C3 B1, and only C3 counts.
  for (unsigned char c : password) n += (c & 0xC0) != 0x80;
  return n;
}

std::string new_session_token() { return generate_token(); }

std::string new_enroll_token() { return std::string(k_enroll_token_prefix) + random_hex(20); }

std::string new_initial_password() {
  static constexpr char k_alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  sodium_ready();
  std::string out;
  // randombytes_uniform favours no character, as a plain remainder would; the -1 leaves out the
  // literal's closing zero.
  for (int i = 0; i < 16; ++i) out.push_back(k_alphabet[randombytes_uniform(sizeof k_alphabet - 1)]);
  return out;
}

TokenHasher::TokenHasher(std::string_view key_hex) { set_key(key_hex); }

void TokenHasher::set_key(std::string_view key_hex) {
  m_key.clear();
  for (size_t i = 0; i + 1 < key_hex.size(); i += 2) {
    // Each pair of digits becomes one byte, "a3" giving 163; stoi throws when a pair does not
    // start with a hex digit.
    m_key.push_back(static_cast<char>(std::stoi(std::string(key_hex.substr(i, 2)), nullptr, 16)));
  }
}

std::string TokenHasher::hash(std::string_view token) const {
  sodium_ready();
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     m_key.empty() ? nullptr : reinterpret_cast<const unsigned char*>(m_key.data()), m_key.size());
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace k27
