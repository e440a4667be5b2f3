// Early return for std::expected results. GCC 12's <expected> has no and_then, and a chain of reads
// (arguments, a device, a reply) each of which may fail otherwise repeats the same two lines.
//
//   K27_TRY(auto port, arg_u16(args, "ensure_kernel", "port"));   // declares `port`
//   K27_TRY_VOID(mic.start(on_block, "captura"));   // std::expected<void, E>, or a value not needed
//
// On failure the enclosing function returns std::unexpected(the error); its own return type only
// has to accept that (any std::expected with the same error type does).
#pragma once

#include <expected>
#include <utility>

#define K27_TRY_JOIN_(a, b) a##b
#define K27_TRY_NAME_(line) K27_TRY_JOIN_(k27_try_result_, line)

#define K27_TRY_IMPL_(result, decl, expr)                                  \
  auto result = (expr);                                                    \
  if (!result) return std::unexpected(std::move(result).error());          \
  decl = std::move(*result)

#define K27_TRY(decl, expr) K27_TRY_IMPL_(K27_TRY_NAME_(__LINE__), decl, expr)

#define K27_TRY_VOID(expr)                                                 \
  do {                                                                     \
    if (auto k27_try_result = (expr); !k27_try_result)                     \
      return std::unexpected(std::move(k27_try_result).error());           \
  } while (false)
