// The kernel's version, reported by /health, the setup status and server.hello.
#pragma once
namespace k27 {
inline constexpr const char* kKernelVersion = "0.15.0";
}
