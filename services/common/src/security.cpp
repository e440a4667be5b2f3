/*
 * Makes and compares access tokens and judges the Host and Origin headers for a server on the
 * local machine. HttpServer::gate() calls the two header checks first, then takes the token out of
 * the Authorization header with bearer_token() and compares it with token_equals().
 */
#include "k27/security.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "k27/json_util.h"

namespace k27 {

// 32 random bytes give 64 hexadecimal characters.
std::string generate_token() { return random_hex(32); }

// Refuses when libsodium cannot start.
bool token_equals(std::string_view given, std::string_view expected) {
  if (sodium_init() < 0) return false;
  // Hashing both sides first makes the comparison length-independent.
  unsigned char a[crypto_generichash_BYTES];
  unsigned char b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()), given.size(),
                     nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()),
                     expected.size(), nullptr, 0);
  // The hashes are compared in constant time. Two empty tokens would hash alike, so the last test
  // makes an empty expected token match nothing.
  return sodium_memcmp(a, b, sizeof a) == 0 && !expected.empty();
}

// The scheme is accepted in any letter case and padding around the token is trimmed, so "BEARER
// abc " gives "abc". A header with nothing but spaces after the scheme gives no token.
std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() <= scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return std::nullopt;
  }
  auto token = authorization.substr(scheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

namespace {
// `text` is `name`, optionally followed by ":" and `port`.
bool is_name_with_port(std::string_view text, std::string_view name, uint16_t port, bool port_optional) {
  // After the name there may be nothing but the exact port. With port 8080, "localhost:8080"
  // passes, while "localhostx" and "localhost:80801" fail.
  if (text.substr(0, name.size()) != name) return false;
  std::string_view rest = text.substr(name.size());
  if (rest.empty()) return port_optional;
  return rest.front() == ':' && rest.substr(1) == std::to_string(port);
}
}  // namespace

// The port may be left out, since clients omit a default port from Host.
bool host_allowed(std::string_view host, uint16_t port) {
  const std::string h = lower(host);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (is_name_with_port(h, name, port, /*port_optional=*/true)) return true;
  }
  return false;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed, uint16_t port) {
  std::string o = lower(origin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  for (const auto& a : allowed) {
    std::string x = lower(a);
    while (!x.empty() && x.back() == '/') x.pop_back();
    if (o == x) return true;
  }
  for (std::string_view name : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (is_name_with_port(o, name, port, /*port_optional=*/false)) return true;
  }
  return false;
}

}  // namespace k27
