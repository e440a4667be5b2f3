#pragma once

namespace k27 {

inline constexpr const char* k_central_version = K27_CENTRAL_VERSION;

}  // namespace k27
