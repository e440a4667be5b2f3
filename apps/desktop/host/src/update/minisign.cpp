/*
 * Turns minisign text into fixed-size binary fields and checks a file against them. Parsing
 * settles every length and algorithm mark first, so verification can work on whole arrays without
 * checking sizes again. Verification then takes two steps with the same key: the file's signature,
 * then a second one over that signature and the trusted comment. Only after both pass do the
 * comment's fields, such as a version, carry the signer's word.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace k27::update {

namespace {

constexpr std::string_view k_untrusted = "untrusted comment:";
constexpr std::string_view k_trusted = "trusted comment: ";

// sodium_init returns 1 when the library is already set up, so only a negative result is a
// failure. The static keeps the first outcome for later calls, and its initialization is
// thread-safe.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The output starts at the text's length, which is enough because Base64 decodes to fewer bytes
// than it has characters. Blanks and line breaks are skipped.
std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  std::vector<uint8_t> out(text.size());
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without reporting an
  // error, so the end must be compared with the text's own end to refuse trailing junk.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into the caller's text, which must outlive them. Empty lines are dropped and a
// CR before the newline is cut, so "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Text that is not itself a key or signature file may be one wrapped in Base64.
std::string unwrapped(std::string_view text) {
  if (text.find(k_untrusted) != std::string_view::npos) return std::string(text);
  auto decoded = base64(text);
  if (decoded) {
    std::string inner(decoded->begin(), decoded->end());
    if (inner.find(k_untrusted) != std::string::npos) return inner;
  }
  return std::string(text);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::string file = unwrapped(text);
  auto lines = lines_of(file);
  std::string_view key_line;
  // The last line that is not a comment wins. With none, the key line stays empty and fails the
  // length test below.
  for (auto line : lines)
    if (!starts_with(line, k_untrusted)) key_line = line;
  auto raw = base64(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which explains the copy
  // offsets 2 and 10.
  if (!raw || raw->size() != 42) return std::unexpected("the update key is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("the update key uses an unknown algorithm");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const std::string file = unwrapped(text);
  auto lines = lines_of(file);
  // The order is fixed: comment, signature, trusted comment, global signature. Blank lines are
  // already gone and do not count.
  if (lines.size() != 4 || !starts_with(lines[0], k_untrusted) || !starts_with(lines[2], k_trusted))
    return std::unexpected("the signature is not a minisign signature");
  auto raw = base64(lines[1]);
  auto global = base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bare bytes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64)
    return std::unexpected("the signature is not a minisign signature");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') sig.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
  else return std::unexpected("the signature uses an unknown algorithm");
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(k_trusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  if (!sodium_ready()) return std::unexpected("the signature library did not start");
  // The id only picks out a clearer error for a different key; the proof is in the signature
  // checks.
  if (sig.key_id != key.key_id) return std::unexpected("the update was signed with another key");
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const uint8_t> message = data;
  if (sig.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return std::unexpected("the update's signature does not match the file");
  // The signed message is the 64 signature bytes followed directly by the comment without its
  // prefix, so a 20-byte comment makes 84 bytes. Any change to the stored comment text would break
  // this check.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected("the update's trusted comment is not signed");
  return {};
}

std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
  size_t at = 0;
  while (at < comment.size()) {
    size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view token = comment.substr(at, end - at);
    // The colon must follow the name at once: "version" finds "1.4.0" in "version:1.4.0" but skips
    // "versions:2". The size test keeps the index in range, also for the empty tokens between
    // doubled blanks. The first match wins.
    if (token.size() > name.size() && starts_with(token, name) && token[name.size()] == ':')
      return std::string(token.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace k27::update
