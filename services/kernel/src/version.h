// The kernel's version, reported by /health, the setup status and server.hello.
#pragma once
namespace k27 {
inline constexpr const char* k_kernel_version = "0.15.0";
}
