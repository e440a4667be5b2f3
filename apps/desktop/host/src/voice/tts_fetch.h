// The speech fetch: one POST to the kernel's /voice/tts asking for WAV, with the size repair
// applied to what comes back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "voice/voice_state.h"

namespace k27::voice {

struct FetchLimits {
  // Connecting, and every wait for the server to send or take something.
  std::chrono::seconds io_timeout{10};
  // The whole request, body included: a server that drips bytes cannot hold a sentence forever.
  std::chrono::milliseconds total{45'000};
  std::size_t max_body = 32u << 20;
};

struct TtsAudio {
  std::vector<std::uint8_t> wav;
  // A stop arrived while the fetch was running; the sentence is over, and that is no error.
  bool aborted = false;
};

// `generation` is the playback generation of the sentence: a stop that raises the generation
// aborts the fetch through `aborts`.
std::expected<TtsAudio, std::string> fetch_tts_wav(const std::string& base, const std::string& token,
                                                   const std::string& text, std::uint64_t generation,
                                                   FetchAborts& aborts, const FetchLimits& limits = {});

// base without its trailing slashes + "/voice/tts?format=wav"; the error when the base is not an
// http or https URL.
std::expected<std::string, std::string> tts_url(std::string base);

}  // namespace k27::voice
