/*
 * Records the microphone into a 16 kHz mono WAV, or watches its level until a monitor fires. In
 * both, the capture thread appends to a mutex-guarded buffer local to the call, while the calling
 * thread wakes about every 25 ms, takes what is new and decides outside the lock whether to end.
 * The recorder keeps all samples, because the first one to keep is only worked out at the end; the
 * monitor keeps levels only and empties them each cycle.
 */
#include "voice/recorder.h"

#include <mutex>
#include <thread>

#include "lib/try.h"
#include "voice/microphone.h"
#include "voice/wav.h"

namespace k27::voice {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto k_cycle = std::chrono::milliseconds(25);

// Rounds down, so 25.9 ms gives 25. The span must not be negative, or the cast would wrap it to a
// huge number.
std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

struct LevelBuffer {
  std::mutex mutex;
  std::vector<float> levels;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> record_blocking(std::shared_ptr<std::atomic<bool>> stop,
                                                                      const RecordLimits& limits,
                                                                      RecordTrace* trace) {
  // Declared before the microphone: the capture thread appends to it until the device is gone.
  SampleBuffer buffer;
  K27_TRY(const auto opened, open_microphone());
  Microphone& mic = *opened;
  const CaptureFormat format = mic.format();
  const std::size_t window = capture_window(format.rate);
  // Room for ten seconds, 480,000 samples at 48,000 Hz, so that shorter recordings do not
  // reallocate while the capture thread holds the lock.
  buffer.samples.reserve(std::size_t{format.rate} * 10);

  K27_TRY_VOID(mic.start(
      [&buffer, format](const void* frames, std::size_t count) {
        std::lock_guard lock(buffer.mutex);
        append_first_channel(format.format, frames, count, format.channels, buffer.samples);
      },
      "captura"));

  const auto start = Clock::now();
  auto last_voice = start;
  SpeechDetector detector(window);
  // When each window was judged: a voice found late (the floor fell) dates from its own window.
  std::vector<Clock::time_point> judged_at;
  std::vector<float> fresh;
  bool result_flag = false;
  auto next_check = start;
  while (true) {
    // Every 25 ms, or earlier when a limit falls due before that: the decisions are the same,
    // but the recording ends on its limit instead of up to a cycle later.
    next_check += k_cycle;
    auto wake = next_check;
    // Capped so that a limit of "forever" cannot overflow the clock.
    const auto due = [](std::uint64_t ms) { return std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1'000'000'000'000) + 1); };
    // due adds 1 ms so that the wake falls past the limit, not on it: a silence limit of 1,500
    // wakes 1,501 ms after the last voice. A manual recording has only max_ms to wake for.
    if (detector.heard() && !limits.manual) wake = std::min(wake, last_voice + due(limits.silence_ms));
    if (!detector.heard() && !limits.manual) wake = std::min(wake, start + due(limits.no_speech_ms));
    wake = std::min(wake, start + due(limits.max_ms));
    std::this_thread::sleep_until(wake);
    if (wake < next_check) next_check = wake;
    fresh.clear();
    {
      std::lock_guard lock(buffer.mutex);
      const std::size_t from = detector.processed();
      // Only whole windows are judged: with a window of 2,400 and 5,000 unread samples, 5,000 /
      // 2,400 * 2,400 gives 4,800, and the other 200 wait for the next cycle.
      const std::size_t whole = (buffer.samples.size() - from) / window * window;
      fresh.assign(buffer.samples.begin() + static_cast<std::ptrdiff_t>(from),
                   buffer.samples.begin() + static_cast<std::ptrdiff_t>(from + whole));
    }
    const auto now = Clock::now();
    for (std::size_t at = 0; at < fresh.size(); at += window) {
      // Pushed before judging, so that last_voice_window can also name the window being judged
      // now.
      judged_at.push_back(now);
      if (detector.judge(window_rms({fresh.data() + at, window}))) {
        last_voice = judged_at[detector.last_voice_window()];
      }
    }
    const auto verdict =
        record_verdict(limits, stop->load(), whole_ms(now - start), detector.heard(), whole_ms(now - last_voice));
    if (verdict) {
      result_flag = *verdict;
      break;
    }
  }
  if (trace) {
    trace->started = start;
    trace->last_voice = last_voice;
    trace->decided = Clock::now();
    trace->device_rate = format.rate;
    // Must run before mic.stop, which joins the thread and so ends the life of its handle.
    if (trace->before_release) trace->before_release(mic.capture_thread());
  }
  mic.stop();

  std::lock_guard lock(buffer.mutex);
  if (trace) trace->captured_samples = buffer.samples.size();
  const auto first = first_kept_sample(limits.manual, result_flag, detector.speech_start(), window);
  // Having no sample to keep is a success with empty bytes, not an error.
  if (!first) return std::vector<std::uint8_t>{};
  const std::size_t from = std::min(*first, buffer.samples.size());
  const auto resampled =
      resample_to_16k(std::span<const float>(buffer.samples).subspan(from), format.rate);
  std::vector<std::int16_t> pcm(resampled.size());
  for (std::size_t i = 0; i < resampled.size(); ++i) pcm[i] = to_pcm16(resampled[i]);
  return encode_wav_16k_mono(pcm);
}

std::expected<bool, std::string> monitor_blocking(std::shared_ptr<std::atomic<bool>> stop, std::uint64_t calib_ms,
                                                  std::uint64_t sustain_ms, std::uint64_t max_ms, float factor) {
  // Declared before the microphone so that it is destroyed after it: each return first joins the
  // capture thread that writes here.
  LevelBuffer buffer;
  K27_TRY(const auto opened, open_microphone());
  Microphone& mic = *opened;
  const CaptureFormat format = mic.format();
  const std::size_t window = capture_window(format.rate);

  // Owned by the callback, which only ever runs on the capture thread; reused, so a block
  // costs no allocation once the first one has sized it.
  auto converted = std::make_shared<std::vector<float>>();
  auto levels = std::make_shared<std::vector<float>>();
  K27_TRY_VOID(mic.start(
      [&buffer, format, window, converted, levels](const void* frames, std::size_t count) {
        converted->clear();
        levels->clear();
        append_first_channel(format.format, frames, count, format.channels, *converted);
        append_block_levels(*converted, window, *levels);
        std::lock_guard lock(buffer.mutex);
        buffer.levels.insert(buffer.levels.end(), levels->begin(), levels->end());
      },
      "monitor"));

  LevelMonitor monitor(calib_ms, factor, sustain_ms);
  const auto start = Clock::now();
  std::vector<float> drained;
  while (true) {
    std::this_thread::sleep_for(k_cycle);
    // A stop is noticed only after the sleep, so up to about one cycle late, and it wins over
    // levels still in the buffer.
    if (stop->load()) return false;
    const auto elapsed = whole_ms(Clock::now() - start);
    if (elapsed > max_ms) return false;
    drained.clear();
    {
      std::lock_guard lock(buffer.mutex);
      // The swap holds the lock only briefly and hands the emptied vector's storage back to the
      // capture thread.
      drained.swap(buffer.levels);
    }
    if (drained.empty()) continue;
    if (monitor.feed(drained, elapsed)) return true;
  }
}

}  // namespace k27::voice
