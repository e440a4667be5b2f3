// The voice entries of the native command table: speech playback and its stop, recording and
// level monitoring with their stops.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/native_command.h"
#include "voice/voice_state.h"

namespace k27 {

CommandTable voice_commands(VoiceState& state);

namespace voice {

// The body of `voice_speak` once its arguments are read: fetch, queue, wait for the audio thread.
std::expected<void, std::string> speak(VoiceState& state, const std::string& base, const std::string& token,
                                       const std::string& text);

// Recordings travel to the page as a JSON array of byte values.
nlohmann::json byte_array(const std::vector<std::uint8_t>& bytes);

}  // namespace voice

}  // namespace k27
