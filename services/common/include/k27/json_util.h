// JSON parsing that never throws, typed field reads and identifiers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace k27 {

using Json = nlohmann::json;

// Returns nothing for malformed text instead of throwing.
std::optional<Json> parse_json(std::string_view text);

// Serialises without throwing: invalid UTF-8 in strings is replaced rather than rejected.
std::string dump_json(const Json& value);

std::optional<std::string> get_string(const Json& object, const char* key);
std::optional<bool> get_bool(const Json& object, const char* key);
// Integers only (unsigned values within range included); doubles with a fraction are refused.
std::optional<int64_t> get_int(const Json& object, const char* key);
std::optional<double> get_number(const Json& object, const char* key);

std::string random_hex(size_t bytes);
// A random UUID (version 4), used as the opaque id of every record.
std::string new_id();

}  // namespace k27
