// The process-wide voice state shared by every voice command for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace k27 {

struct VoiceState {
  std::atomic<bool> listen_stop{false};
  std::atomic<bool> monitor_stop{false};
  std::atomic<std::uint64_t> playback_generation{0};
};

}  // namespace k27
