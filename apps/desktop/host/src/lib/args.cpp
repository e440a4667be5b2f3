/*
 * Each reader looks up its key, checks the JSON type and, for numbers, the range, then returns the
 * converted value or the text built by argument_error. Nothing is coerced: the string "80" is
 * refused where a number is expected, and a key holding null is reported as a wrong type, not as
 * missing.
 */
#include "lib/args.h"

#include <cmath>
#include <limits>

namespace k27 {

using nlohmann::json;

std::string argument_error(std::string_view command, std::string_view key, std::string_view expected) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += expected;
  return out;
}

namespace {

// Returns the value under `key`, or nullptr when `args` is not an object or lacks the key.
const json* lookup(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer refers into `args`, so it is valid only while that object lives unchanged.
  return it == args.end() ? nullptr : &*it;
}

template <typename T>
ArgResult<T> unsigned_arg(const json& args, std::string_view command, std::string_view key,
                          std::string_view expected) {
  const json* v = lookup(args, key);
  if (!v) return std::unexpected(argument_error(command, key, std::string("missing required key, ") + std::string(expected)));
  // parse("4618") yields an unsigned number while json(4618) is signed: accept both kinds.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    // For a 16-bit T, 65535 passes and 65536 falls through to the error, so the cast never
    // truncates.
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    // The sign test must come first: -1 cast to uint64_t is 18446744073709551615, which arg_u64
    // would otherwise accept.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  }
  // Floating-point values end here too: 80.0 is refused although its value is whole.
  return std::unexpected(argument_error(command, key, expected));
}

}  // namespace

ArgResult<std::uint16_t> arg_u16(const json& args, std::string_view command, std::string_view key) {
  return unsigned_arg<std::uint16_t>(args, command, key, "expected an unsigned 16-bit integer");
}

ArgResult<std::uint64_t> arg_u64(const json& args, std::string_view command, std::string_view key) {
  return unsigned_arg<std::uint64_t>(args, command, key, "expected an unsigned 64-bit integer");
}

ArgResult<float> arg_f32(const json& args, std::string_view command, std::string_view key) {
  const json* v = lookup(args, key);
  if (!v) return std::unexpected(argument_error(command, key, "missing required key, expected a number"));
  if (v->is_number()) {
    double d = v->get<double>();
    // The range is checked as a double, before narrowing: 1e39 is a finite double but lies above
    // the float maximum of about 3.4e38, so it is refused. Digits beyond float precision are
    // rounded without an error.
    if (std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max()) return static_cast<float>(d);
  }
  return std::unexpected(argument_error(command, key, "expected a 32-bit float"));
}

ArgResult<bool> arg_bool(const json& args, std::string_view command, std::string_view key) {
  const json* v = lookup(args, key);
  if (!v) return std::unexpected(argument_error(command, key, "missing required key, expected a boolean"));
  if (v->is_boolean()) return v->get<bool>();
  return std::unexpected(argument_error(command, key, "expected a boolean"));
}

ArgResult<std::string> arg_string(const json& args, std::string_view command, std::string_view key) {
  const json* v = lookup(args, key);
  if (!v) return std::unexpected(argument_error(command, key, "missing required key, expected a string"));
  if (v->is_string()) return v->get<std::string>();
  return std::unexpected(argument_error(command, key, "expected a string"));
}

}  // namespace k27
