// Argument readers for native commands. Arguments arrive as one JSON object keyed by camel-case
// names; a missing key, a wrong JSON type or an out-of-range number is refused before the command
// runs, with the bridge's argument error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace k27 {

template <typename T>
using ArgResult = std::expected<T, std::string>;

// "invalid args `port` for command `ensure_kernel`: expected an unsigned 16-bit integer"
std::string argument_error(std::string_view command, std::string_view key, std::string_view expected);

ArgResult<std::uint16_t> arg_u16(const nlohmann::json& args, std::string_view command, std::string_view key);
ArgResult<std::uint64_t> arg_u64(const nlohmann::json& args, std::string_view command, std::string_view key);
ArgResult<float> arg_f32(const nlohmann::json& args, std::string_view command, std::string_view key);
ArgResult<bool> arg_bool(const nlohmann::json& args, std::string_view command, std::string_view key);
ArgResult<std::string> arg_string(const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace k27
