// The decisions of microphone capture, as pure functions over samples and elapsed times: sample
// conversion, the speech detector and its stop rules, what part of a recording is kept, the
// 16 kHz resampler and the PCM conversion, and the level monitor. No device, no clock: the
// recording loops feed these with what the device delivered and the time they measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace k27::voice {

// The only device formats capture accepts (native little-endian, interleaved).
enum class SampleFormat { Float32, S16, U16 };

// Appends the first channel of each of `frames` interleaved frames, converted to [-1, 1).
// The other channels are ignored, not mixed.
void append_first_channel(SampleFormat format, const void* data, std::size_t frames, unsigned channels,
                          std::vector<float>& out);

// 50 ms of audio at `rate`, at least one sample.
std::size_t capture_window(unsigned rate);

float window_rms(std::span<const float> window);

// Speech onset over consecutive capture windows. The first four windows (200 ms) set a noise
// floor; two loud windows in a row start speech. After those four, the floor falls to the quietest
// 200 ms heard so far: a listening window may open in the middle of a sentence (a new recording
// starts while the user talks, or a sound server delivers its first audio late), and a floor
// calibrated on speech would put the threshold above the voice for the whole recording. When the
// floor falls before speech was heard, the windows already judged are judged again, so a voice
// that was already there is found from its first window. In a quiet room the first 200 ms are
// the quietest and nothing changes.
class SpeechDetector {
 public:
  explicit SpeechDetector(std::size_t window) : m_window(window) {}

  // Judges the next window. True when speech has been heard and last_voice_window() moved, which
  // is when the caller refreshes its last-voice time to the time it judged that window (usually
  // this one; an earlier one when a fallen floor revealed speech already there).
  bool judge(float rms);

  bool heard() const { return m_heard; }
  // First sample of the loud run that started speech; meaningful once heard().
  std::size_t speech_start() const { return m_speech_start; }
  // Index of the latest loud window since speech started; meaningful once heard().
  std::size_t last_voice_window() const { return m_last_voice; }
  std::size_t processed() const { return m_levels.size() * m_window; }
  float noise_floor() const { return m_floor; }

 private:
  float threshold() const;
  // Moves the floor with the newest window; true when it fell after calibration.
  bool update_floor();
  // Judges one window at `index` against the current threshold.
  bool judge_at(std::size_t index);

  std::size_t m_window;
  std::vector<float> m_levels;  // every window judged so far
  float m_floor = 0;
  unsigned m_loud_run = 0;
  bool m_heard = false;
  std::size_t m_speech_start = 0;
  std::size_t m_last_voice = 0;
};

struct RecordLimits {
  bool manual = false;
  std::uint64_t silence_ms = 1100;
  std::uint64_t max_ms = 30000;
  std::uint64_t no_speech_ms = 8000;
};

// One check of the recording loop. Empty while the recording goes on; otherwise the result flag
// (whether speech was heard) with which it finishes.
std::optional<bool> record_verdict(const RecordLimits& limits, bool stop_requested, std::uint64_t elapsed_ms,
                                   bool heard, std::uint64_t since_voice_ms);

// Index of the first kept sample, or empty when nothing is kept (no WAV at all).
std::optional<std::size_t> first_kept_sample(bool manual, bool result_flag, std::size_t speech_start,
                                             std::size_t window);

// Linear interpolation from `rate` to 16 kHz.
std::vector<float> resample_to_16k(std::span<const float> samples, unsigned rate);

// Clamps to [-1, 1], scales by 32767 and truncates toward zero.
std::int16_t to_pcm16(float sample);

// Sums of squares per capture window within one delivered block; a trailing partial window is
// dropped. This is the monitor's data callback without the device.
void append_block_levels(std::span<const float> block, std::size_t window, std::vector<float>& levels);

// Sustained voice over 50 ms levels, against a noise floor that calibrates, then adapts.
class LevelMonitor {
 public:
  LevelMonitor(std::uint64_t calib_ms, float factor, std::uint64_t sustain_ms);

  // Feeds the levels drained in one cycle at `elapsed_ms`; true once a sustained voice is heard.
  bool feed(std::span<const float> levels, std::uint64_t elapsed_ms);

  unsigned needed_run() const { return m_needed; }
  float noise_floor() const { return m_floor; }

 private:
  void fold(float level);

  std::uint64_t m_calib_ms;
  float m_factor;
  unsigned m_needed;
  float m_floor = 0;
  std::uint64_t m_count = 0;
  unsigned m_loud_run = 0;
};

}  // namespace k27::voice
