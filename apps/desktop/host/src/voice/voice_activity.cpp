/*
 * Turns raw device samples into loudness levels, and levels into decisions about speech. For a
 * recording, SpeechDetector keeps each level it is given, derives a noise floor from them and
 * marks where speech starts and was last heard; record_verdict and first_kept_sample then settle
 * when to finish and what to keep. LevelMonitor works on levels alone and keeps its own floor and
 * loud run between calls. Both classes need their levels in time order.
 */
#include "voice/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace k27::voice {

void append_first_channel(SampleFormat format, const void* data, std::size_t frames, unsigned channels,
                          std::vector<float>& out) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  constexpr float k_scale = 1.0f / 32768.0f;
  switch (format) {
    case SampleFormat::Float32:
      for (std::size_t i = 0; i < frames; ++i) {
        float v;
        // memcpy reads the value whatever the alignment of data. The index steps over whole
        // frames: in 16-bit stereo, frame 3 starts at byte 12.
        std::memcpy(&v, bytes + i * channels * sizeof(float), sizeof v);
        out.push_back(v);
      }
      break;
    case SampleFormat::S16:
      for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes + i * channels * sizeof v, sizeof v);
        out.push_back(static_cast<float>(v) * k_scale);
      }
      break;
    case SampleFormat::U16:
      for (std::size_t i = 0; i < frames; ++i) {
        std::uint16_t v;
        std::memcpy(&v, bytes + i * channels * sizeof v, sizeof v);
        // Unsigned silence sits at 32768, so 0 becomes -1, 32768 becomes 0 and 65535 lands just
        // under 1.
        out.push_back(static_cast<float>(static_cast<int>(v) - 32768) * k_scale);
      }
      break;
  }
}

// 48000 Hz gives 2400 samples and 44100 Hz gives 2205. A rate below 20 would divide to 0, hence
// the minimum.
std::size_t capture_window(unsigned rate) { return std::max<std::size_t>(rate / 20, 1); }

float window_rms(std::span<const float> window) {
  if (window.empty()) return 0;
  float sum = 0;
  for (float s : window) sum += s * s;
  return std::sqrt(sum / static_cast<float>(window.size()));
}

namespace {
constexpr std::size_t k_floor_windows = 4;  // 200 ms of 50 ms windows
}

// The fixed minimum rules in quiet rooms: a floor of 0.002 gives 0.007, raised to 0.012, while a
// floor of 0.01 gives 0.035.
float SpeechDetector::threshold() const { return std::max(3.5f * m_floor, 0.012f); }

// Needs the newest level already in m_levels. Up to four windows it is a running mean, and its
// changes do not count as a fall. After that the mean of the latest four can only lower the floor,
// so loud speech never lifts the threshold.
bool SpeechDetector::update_floor() {
  const std::size_t n = m_levels.size();
  if (n <= k_floor_windows) {
    m_floor = (m_floor * static_cast<float>(n - 1) + m_levels.back()) / static_cast<float>(n);
    return false;
  }
  float sum = 0;
  for (std::size_t i = n - k_floor_windows; i < n; ++i) sum += m_levels[i];
  const float recent = sum / static_cast<float>(k_floor_windows);
  if (recent >= m_floor) return false;
  m_floor = recent;
  return true;
}

bool SpeechDetector::judge_at(std::size_t index) {
  // Written as a negated comparison so that a NaN level counts as quiet.
  if (!(m_levels[index] > threshold())) {
    m_loud_run = 0;
    return false;
  }
  ++m_loud_run;
  if (!m_heard && m_loud_run >= 2) {
    // Points back to the first window of the run: at index 7 with a run of 2 and 2400-sample
    // windows, (7 + 1 - 2) * 2400 = 14400.
    m_speech_start = (index + 1 - m_loud_run) * m_window;
    m_heard = true;
  }
  if (m_heard) m_last_voice = index;
  return m_heard;
}

// Example: four windows at 0.1 set the floor to 0.1 and the threshold to 0.35, so nothing is
// heard. Three windows at 0.001 follow; at the third the latest four average 0.02575, the
// threshold drops to about 0.09, and the replay finds speech from sample 0 with window 3 as the
// last voice.
bool SpeechDetector::judge(float rms) {
  m_levels.push_back(rms);
  if (update_floor() && !m_heard) {
    // The floor fell: judge everything again against the lower threshold.
    m_loud_run = 0;
    bool voice = false;
    // judge_at stands first so that it runs for each window; the other way round, the first hit
    // would short-circuit the rest and leave m_last_voice too early.
    for (std::size_t i = 0; i < m_levels.size(); ++i) voice = judge_at(i) || voice;
    return voice;
  }
  return judge_at(m_levels.size() - 1);
}

// A stop outranks the time limits, and a manual recording ignores both silence rules. The
// comparisons are strict: with silence_ms at 1100, the recording goes on at 1100 and ends at 1101.
std::optional<bool> record_verdict(const RecordLimits& limits, bool stop_requested, std::uint64_t elapsed_ms,
                                   bool heard, std::uint64_t since_voice_ms) {
  if (stop_requested) return heard;
  if (limits.manual) {
    if (elapsed_ms > limits.max_ms) return heard;
    return std::nullopt;
  }
  if (elapsed_ms > limits.max_ms) return heard;
  if (!heard && elapsed_ms > limits.no_speech_ms) return false;
  if (heard && since_voice_ms > limits.silence_ms) return true;
  return std::nullopt;
}

std::optional<std::size_t> first_kept_sample(bool manual, bool result_flag, std::size_t speech_start,
                                             std::size_t window) {
  if (manual) return 0;
  if (!result_flag) return std::nullopt;
  const std::size_t lead = 2 * window;  // 100 ms before the detected start
  // The comparison keeps the unsigned subtraction from wrapping: with a window of 2400, a start at
  // 14400 keeps from 9600, and a start at 2400 keeps from 0.
  return speech_start > lead ? speech_start - lead : 0;
}

std::vector<float> resample_to_16k(std::span<const float> samples, unsigned rate) {
  const std::size_t n = samples.size();
  if (n == 0 || rate == 0) return {};
  const double q = static_cast<double>(rate) / 16000.0;
  const auto out_len = static_cast<std::size_t>(static_cast<double>(n) / q);
  std::vector<float> out;
  out.reserve(out_len);
  auto at = [&](std::size_t i) { return i < n ? samples[i] : 0.0f; };
  for (std::size_t i = 0; i < out_len; ++i) {
    const double x = static_cast<double>(i) * q;
    const auto k = static_cast<std::size_t>(x);
    // The right-hand neighbour stops at the last sample, so the tail does not fade towards zero.
    // At 44100 Hz, output 1 sits at 2.75625 and blends about 0.24 of sample 2 with 0.76 of sample
    // 3.
    const std::size_t k2 = std::min(k + 1, n - 1);
    const auto f = static_cast<float>(x - static_cast<double>(k));
    out.push_back((1.0f - f) * at(k) + f * at(k2));
  }
  return out;
}

std::int16_t to_pcm16(float sample) {
  // NaN passes through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// The sum starts afresh with each block: 5000 samples with a window of 2400 give two levels, and
// the last 200 samples are not carried over.
void append_block_levels(std::span<const float> block, std::size_t window, std::vector<float>& levels) {
  float sum = 0;
  std::size_t count = 0;
  for (float s : block) {
    sum += s * s;
    if (++count == window) {
      levels.push_back(std::sqrt(sum / static_cast<float>(count)));
      sum = 0;
      count = 0;
    }
  }
}

// Converts the sustain time to 50 ms levels: 300 ms needs 6 in a row, and 60 ms would need 1 but
// is raised to 2, so a single click is not enough.
LevelMonitor::LevelMonitor(std::uint64_t calib_ms, float factor, std::uint64_t sustain_ms)
    : m_calib_ms(calib_ms),
      m_factor(factor),
      m_needed(static_cast<unsigned>(std::max<std::uint64_t>(sustain_ms / 50, 2))) {}

void LevelMonitor::fold(float level) {
  m_floor = (m_floor * static_cast<float>(m_count) + level) / static_cast<float>(m_count + 1);
  ++m_count;
}

// The loud run carries over between calls, so a voice may span several batches. Returning true
// skips the rest of the batch.
bool LevelMonitor::feed(std::span<const float> levels, std::uint64_t elapsed_ms) {
  if (elapsed_ms <= m_calib_ms) {
    for (float level : levels) fold(level);
    return false;
  }
  for (float level : levels) {
    // If calibration time ran out with fewer than four levels, the next ones still go into the
    // floor rather than being judged against too few.
    if (m_count < 4) {
      fold(level);
      continue;
    }
    const float threshold = std::max(m_factor * m_floor, 0.02f);
    if (level > threshold) {
      if (++m_loud_run >= m_needed) return true;
    } else {
      // Only quiet levels move the floor, so a voice does not raise its own threshold. From a
      // floor of 0.01, a quiet 0.02 moves it to 0.0105.
      m_floor = 0.95f * m_floor + 0.05f * level;
      m_loud_run = 0;
    }
  }
  return false;
}

}  // namespace k27::voice
