// Voice I/O timings against the test sound card, in real time:
//   1. voice_stop_play to the device's stop (from the card's event log), 30 stops idle and 30 with
//      both cores busy, against a baseline of another thread woken to drop the same device;
//   2. end of the silence window to the WAV ready for the page (serialised as the bridge sends it),
//      against a baseline of the serialisation alone;
//   3. CPU used by the capture thread during a 30 s recording.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "voice/recorder.h"
#include "voice/voice_commands.h"
#include "voice_test_support.h"

using namespace k27;
using voice_test::FakeCard;
using voice_test::HttpServer;

namespace {

double ms(std::int64_t ns) { return double(ns) / 1e6; }

struct Stats {
  double median, max;
};
// Takes its own copy because it sorts. The median is the upper middle element, so 30 samples give
// index 15 (the 16th smallest) and 5 samples give index 2. The vector must not be empty.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

std::string fixture_text(const char* name) {
  const auto bytes = voice_test::read_bytes(voice_test::fixture_path(name));
  return {bytes.begin(), bytes.end()};
}

// Keeps every core busy while alive.
class Burners {
 public:
  explicit Burners(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      m_threads.emplace_back([this] {
        // Volatile makes each increment a real memory access, so the loop keeps costing CPU
        // instead of being folded away.
        volatile std::uint64_t x = 0;
        while (!m_stop) x = x + 1;
      });
    }
  }
  ~Burners() {
    // Must come before the joins: the workers leave their loop only when they see this flag.
    m_stop = true;
    for (auto& t : m_threads) t.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// Each round runs speak on another thread, waits until the card logs a new start, stops playback
// from this thread and takes the delay to the stop event the card logged.
std::vector<double> stop_latencies(int count) {
  FakeCard card({"S16_LE", 48000, 2, ""});
  HttpServer kernel([](const voice_test::HttpRequest&, int fd, HttpServer&) {
    HttpServer::respond(fd, 200, "OK", "audio/wav", fixture_text("tts_en.wav"));
  });
  VoiceState state;
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    // Read before speak is launched, so the wait below cannot mistake this round's start for an
    // earlier one.
    const auto starts_before = card.count("start");
    auto spoken = std::async(std::launch::async, [&] { return voice::speak(state, kernel.base(), "t", "x"); });
    while (card.count("start") == starts_before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Varies how far into playback the stop lands, from 150 to 449 ms: i = 0 gives 150, i = 1
    // gives 187, and i = 9 gives 150 + 333 % 300 = 183.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 300));
    const auto asked = voice_test::monotonic_ns();
    state.stop_playback();
    // get() blocks until speak has returned, so the log is read only after this round's playback
    // is over.
    if (!spoken.get()) std::fprintf(stderr, "speak failed\n");
    std::int64_t stopped = 0;
    // The log can still hold stops from earlier rounds. The time filter passes over them and the
    // break keeps the first stop after the request.
    for (const auto& [event, at] : card.events()) {
      if (event == "stop" && at >= asked) {
        stopped = at;
        break;
      }
    }
    out.push_back(ms(stopped - asked));
  }
  return out;
}

// The floor of any stop that comes from another thread: a thread blocked on a condition variable
// is woken and drops the same output at once.
std::vector<double> wake_and_drop_latencies(int count) {
  FakeCard card({"S16_LE", 48000, 2, ""});
  snd_pcm_t* pcm = nullptr;
  snd_pcm_open(&pcm, "plug:default", SND_PCM_STREAM_PLAYBACK, 0);
  // Mono float at 22050 Hz, with ALSA's resampling allowed and a requested latency of 100000 µs
  // (100 ms).
  snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 22050, 1, 100000);
  // 2205 mono frames, which is 100 ms of sound at this rate.
  std::vector<float> silence(22050 / 10);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    // snd_pcm_drop leaves the device in the setup state, so it has to be prepared again before
    // each round's write.
    snd_pcm_prepare(pcm);
    snd_pcm_writei(pcm, silence.data(), silence.size());
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::thread dropper([&] {
      std::unique_lock lock(m);
      // The predicate covers a notify that arrives before the wait begins: go is already true and
      // the thread does not block.
      cv.wait(lock, [&] { return go; });
      snd_pcm_drop(pcm);
    });
    // Gives the dropper time to block on the condition variable, so the sample includes a real
    // wake-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read before the lock is taken, so the sample covers the hand-over, the wake-up and the drop.
    const auto asked = voice_test::monotonic_ns();
    {
      std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    // Joined before the log is read, so the drop has been made; the thread also uses this round's
    // mutex, flag and condition variable by reference.
    dropper.join();
    std::int64_t stopped = 0;
    for (const auto& [event, at] : card.events()) {
      if (event == "stop" && at >= asked) stopped = at;
    }
    out.push_back(ms(stopped - asked));
  }
  snd_pcm_close(pcm);
  return out;
}

void bench_stop() {
  // Measured first on an otherwise unloaded process, since both later ratios divide by its median.
  const auto base = stats(wake_and_drop_latencies(30));
  const auto idle = stats(stop_latencies(30));
  Stats busy{};
  {
    // hardware_concurrency may return 0 when the count is unknown, so at least two burners run.
    // The enclosing scope ends their load before the results are printed.
    Burners burn(std::max(2u, std::thread::hardware_concurrency()));
    busy = stats(stop_latencies(30));
  }
  std::printf("stop to device stop (30 each)     median    max   (target 10 / 20 ms)\n");
  std::printf("  wake-and-drop baseline        %7.2f %7.2f ms\n", base.median, base.max);
  // The ratio's divisor is held at 0.001 ms or more, so a baseline that rounds to nothing cannot
  // cause a division by zero.
  std::printf("  idle                          %7.2f %7.2f ms   median %.1fx baseline\n", idle.median, idle.max,
              idle.median / std::max(base.median, 1e-3));
  std::printf("  both cores busy               %7.2f %7.2f ms   median %.1fx baseline\n", busy.median, busy.max,
              busy.median / std::max(base.median, 1e-3));
}

void bench_wav_to_page() {
  std::vector<double> to_page, serialise;
  for (int i = 0; i < 5; ++i) {
    FakeCard card({"S16_LE", 48000, 1, "speech_en_s16_48000_1.raw"});
    voice::RecordTrace trace;
    const voice::RecordLimits limits{false, 1100, 30000, 8000};
    auto wav = voice::record_blocking(std::make_shared<std::atomic<bool>>(false), limits, &trace);
    const std::string page = voice::byte_array(*wav).dump();
    const auto ready = std::chrono::steady_clock::now();
    // The window ends silence_ms after the last voice the recorder noted. The sample therefore
    // holds whatever the recorder does after that moment plus the serialisation, but not the
    // silence itself.
    const auto window_end = trace.last_voice + std::chrono::milliseconds(limits.silence_ms);
    to_page.push_back(std::chrono::duration<double, std::milli>(ready - window_end).count());

    const auto t0 = std::chrono::steady_clock::now();
    // Serialises the same recording a second time, so the baseline handles exactly the same data
    // as the measured path.
    const std::string again = voice::byte_array(*wav).dump();
    serialise.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (again.size() != page.size()) std::fprintf(stderr, "serialisation differs\n");
  }
  const auto s = stats(to_page);
  const auto b = stats(serialise);
  std::printf("end of silence window to WAV for the page (5 recordings)   median    max   (target 50 ms)\n");
  std::printf("  serialisation alone (baseline)                         %7.2f %7.2f ms\n", b.median, b.max);
  std::printf("  silence window end to page                             %7.2f %7.2f ms   median %.1fx baseline\n",
              s.median, s.max, s.median / std::max(b.median, 1e-3));
}

void bench_capture_cpu() {
  FakeCard card({"S16_LE", 48000, 2, "speech_es_s16_48000_2.raw"});
  voice::RecordTrace trace;
  double capture_cpu_ms = 0;
  // pthread_getcpuclockid needs a thread that still exists, so the clock is read from this hook
  // and not after record_blocking returns. If either call fails the figure stays 0.
  trace.before_release = [&](pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
      capture_cpu_ms = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
  };
  timespec loop0{}, loop1{};
  // This clock counts only the calling thread, so the difference leaves out the capture thread's
  // own CPU time.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &loop0);
  auto wav = voice::record_blocking(std::make_shared<std::atomic<bool>>(false), {true, 0, 30000, 0}, &trace);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &loop1);
  const double wall_ms = std::chrono::duration<double, std::milli>(trace.decided - trace.started).count();
  const double loop_ms = (loop1.tv_sec - loop0.tv_sec) * 1e3 + (loop1.tv_nsec - loop0.tv_nsec) / 1e6;
  std::printf("30 s recording, 48 kHz stereo S16 (%zu samples kept)\n", trace.captured_samples);
  // For example, 300 ms of CPU over 30000 ms of wall time prints 1.00 % of a core and 0.50x the
  // target.
  std::printf("  capture thread CPU  %7.1f ms = %5.2f %% of a core   (%.2fx the 2 %% target)\n", capture_cpu_ms,
              100 * capture_cpu_ms / wall_ms, capture_cpu_ms / wall_ms / 0.02);
  std::printf("  recording loop CPU  %7.1f ms = %5.2f %% of a core (whole call, resampling and WAV included)\n",
              loop_ms, 100 * loop_ms / wall_ms);
  if (!wav || wav->empty()) std::fprintf(stderr, "recording failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument all three benchmarks run; a name that matches none of them runs nothing
  // and still exits with 0.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "stop") bench_stop();
  if (only.empty() || only == "page") bench_wav_to_page();
  if (only.empty() || only == "cpu") bench_capture_cpu();
  return 0;
}
