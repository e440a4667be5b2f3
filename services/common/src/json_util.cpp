/*
 * Parses and writes JSON without throwing on malformed text, reads typed fields from objects and
 * makes random identifiers. The field getters share one contract: a non-object, an absent key and
 * a value of the wrong type all give an empty result, so a caller that must tell absent from wrong
 * checks contains() first.
 */
#include "k27/json_util.h"

#include <glib.h>
#include <sodium.h>

#include <cmath>
#include <limits>

namespace k27 {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dump_json(const Json& value) {
  // Invalid UTF-8 is written as the replacement character; the library's default handler would
  // throw instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> get_string(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> get_bool(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Accepts a float that holds a whole number, so 5.0 gives 5 while 5.5 gives nothing.
std::optional<int64_t> get_int(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // int64_t maximum would turn negative if read as signed.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The bound lies just under 2^53, about 9.007e15, up to which a double holds whole numbers
    // exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> get_number(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string random_hex(size_t bytes) {
  // The static makes sodium_init() run once, before the first random bytes are drawn.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // High half first, so the byte 0xaf becomes "af" and the result is twice as long as bytes.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string new_id() {
  gchar* s = g_uuid_string_random();
  std::string id(s);
  g_free(s);
  return id;
}

}  // namespace k27
