// WAV bytes in memory: the size repair applied to fetched speech, decoding for playback and the
// 16 kHz mono PCM16 writer used for recordings.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace k27::voice {

// A speech service that streams its WAV cannot know the sizes when it writes the header and
// leaves placeholders; rewrite the RIFF size and the data size from the real length. Bytes that
// are not a RIFF/WAVE file of at least 44 bytes are left as they are.
void repair_wav_sizes(std::vector<std::uint8_t>& wav);

struct DecodedAudio {
  unsigned rate = 0;
  unsigned channels = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// The error is the reader's own description.
std::expected<DecodedAudio, std::string> decode_wav(std::span<const std::uint8_t> wav);

// RIFF/WAVE, PCM, one channel, 16000 Hz, 16 bits: a 44-byte header then the samples.
std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples);

}  // namespace k27::voice
