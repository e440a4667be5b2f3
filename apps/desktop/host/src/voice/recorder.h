// Blocking microphone work for the voice commands: one utterance recorded and returned as a
// 16 kHz WAV, or a watch of the input level that says whether a voice was heard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <pthread.h>
#include <memory>
#include <string>
#include <vector>

#include "voice/voice_activity.h"

namespace k27::voice {

// Moments a measurement wants to see from inside a recording; the commands pass none.
struct RecordTrace {
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_voice;
  std::chrono::steady_clock::time_point decided;
  unsigned device_rate = 0;
  std::size_t captured_samples = 0;
  pthread_t capture_thread{};
  // Called on the capture thread's owner right before the device is released.
  std::function<void(pthread_t)> before_release;
};

// The WAV bytes; empty when no speech was kept.
std::expected<std::vector<std::uint8_t>, std::string> record_blocking(std::shared_ptr<std::atomic<bool>> stop,
                                                                      const RecordLimits& limits,
                                                                      RecordTrace* trace = nullptr);

std::expected<bool, std::string> monitor_blocking(std::shared_ptr<std::atomic<bool>> stop, std::uint64_t calib_ms,
                                                  std::uint64_t sustain_ms, std::uint64_t max_ms, float factor);

}  // namespace k27::voice
