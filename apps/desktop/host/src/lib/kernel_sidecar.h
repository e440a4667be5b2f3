// The kernel next to the host: where its home and executable are, whether it answers, how to
// start it, its token and a diagnostic report. The host never speaks the kernel's protocol beyond
// a raw health probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace k27 {

inline constexpr std::string_view k_missing_kernel_message = "no encuentro el kernel embebido en la app";
inline constexpr std::string_view k_start_failed_prefix = "no pude arrancar el kernel: ";
inline constexpr std::string_view k_missing_token_message = "sin token — el kernel aún no ha corrido en este equipo";

struct SidecarTimings {
  std::chrono::milliseconds reach_timeout{400};
  std::chrono::milliseconds health_connect_timeout{800};
  std::chrono::milliseconds health_read_timeout{500};
  std::chrono::milliseconds start_poll_interval{250};
  int start_poll_rounds = 120;
  // Where to look for the kernel executable; empty means the running executable's folder.
  std::filesystem::path kernel_dir;
};

// $HOME/.k27, or /tmp/.k27 when HOME is unset, empty or not valid UTF-8.
std::filesystem::path k27_home();

// The kernel executable next to the running executable, when it exists.
std::optional<std::filesystem::path> sidecar_kernel(const std::filesystem::path& kernel_dir = {});

// A TCP connection to 127.0.0.1:port accepted within the timeout.
bool port_reachable(std::uint16_t port, std::chrono::milliseconds timeout);

// The trimmed body of a raw HTTP/1.0 GET /health, or nothing.
std::optional<std::string> native_health(std::uint16_t port, const SidecarTimings& timings = {});

// Pure part of the health probe: the body of a raw reply, trimmed, or nothing.
std::optional<std::string> health_body(std::string_view reply);

// The last `count` lines of a log text (LF ends a line, a CR before it is dropped), joined by LF.
std::string log_tail(std::string_view text, std::size_t count);

bool is_valid_utf8(std::string_view text);

std::expected<bool, std::string> ensure_kernel(std::uint16_t port, const SidecarTimings& timings = {});
std::expected<std::string, std::string> kernel_token();
nlohmann::json kernel_diag(std::uint16_t port, const SidecarTimings& timings = {});

}  // namespace k27
