/*
 * Encrypts short secrets into hex text that can be stored, and opens them again. set_key derives
 * the key that seal and open both use, so it has to run first. A sealed value carries its own
 * nonce in front, so open needs nothing but the text and the same key.
 */
#include "sealer.h"

#include <sodium.h>

#include <algorithm>

namespace k27 {

namespace {

std::string to_hex(const unsigned char* data, size_t size) {
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

// Odd length or a non-hex character gives an empty string, which callers catch through their size
// checks.
std::string from_hex(std::string_view hex) {
  std::string bin(hex.size() / 2, '\0');
  size_t len = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), hex.data(), hex.size(), nullptr, &len,
                     nullptr) != 0) {
    return {};
  }
  bin.resize(len);
  return bin;
}

}  // namespace

void Sealer::set_key(std::string_view key_hex) {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return;
  std::string master = from_hex(key_hex);
  m_key.assign(crypto_secretbox_KEYBYTES, '\0');
  if (master.size() != crypto_kdf_KEYBYTES) {
    // Only a damaged secrets file gets here, and the data folder refuses to start with one.
    master.assign(crypto_kdf_KEYBYTES, '\0');
  }
  // Subkey number 1 and the eight-byte context are part of the derivation: changing either makes
  // every value sealed earlier impossible to open.
  crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(m_key.data()), m_key.size(), 1, "k27seals",
                             reinterpret_cast<const unsigned char*>(master.data()));
}

std::string Sealer::seal(std::string_view plain) const {
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  // A fresh random nonce for each call; reusing one under the same key would break the encryption.
  randombytes_buf(nonce, sizeof nonce);
  std::string box(plain.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(m_key.data()));
  return to_hex(nonce, sizeof nonce) + to_hex(reinterpret_cast<const unsigned char*>(box.data()), box.size());
}

std::optional<std::string> Sealer::open(std::string_view sealed_hex) const {
  std::string bin = from_hex(sealed_hex);
  // The shortest valid value is 24 bytes of nonce plus 16 of authentication tag, which is an empty
  // secret. This check also keeps the subtractions below from wrapping around.
  if (bin.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(bin.data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  size_t box_size = bin.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  // Fails if the text was altered or sealed under another key.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_size, nonce,
                                 reinterpret_cast<const unsigned char*>(m_key.data())) != 0) {
    return std::nullopt;
  }
  return plain;
}

std::string masked_hint(std::string_view secret) {
  // A quarter at most from each end, so a short key keeps most of itself hidden.
  size_t head = std::min<size_t>(6, secret.size() / 4);
  // Ten bytes show 2 and 2, forty show 6 and 4, and fewer than four show only the ellipsis.
  size_t tail = std::min<size_t>(4, secret.size() / 4);
  return std::string(secret.substr(0, head)) + "…" + std::string(secret.substr(secret.size() - tail));
}

}  // namespace k27
