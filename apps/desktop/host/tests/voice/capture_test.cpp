// Recording and level monitoring through the real ALSA code, against the test sound card playing
// fixture speech at real-time speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "voice/recorder.h"
#include "capture_ledger.h"
#include "voice_test_support.h"

namespace k27::voice {
namespace {

using voice_test::CardSpec;
using voice_test::FakeCard;

struct Recorded {
  std::expected<std::vector<std::uint8_t>, std::string> wav;
  std::int64_t elapsed_ms = 0;
};

// Records on this thread; a helper raises the stop flag after `stop_after_ms` when given.
Recorded record_with(const RecordLimits& limits, int stop_after_ms = -1) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread stopper;
  if (stop_after_ms >= 0) {
    stopper = std::jthread([stop, stop_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
      stop->store(true);
    });
  }
  const auto t0 = voice_test::monotonic_ns();
  Recorded r{record_blocking(stop, limits), 0};
  r.elapsed_ms = (voice_test::monotonic_ns() - t0) / 1'000'000;
  return r;
}

// What the detector decides over a whole fixture, computed offline.
struct Offline {
  bool heard = false;
  std::size_t speech_start = 0;
  std::size_t last_voiced_end = 0;  // end of the last loud window once speech started
};
Offline analyse(const std::vector<float>& samples, unsigned rate) {
  const std::size_t w = capture_window(rate);
  SpeechDetector d(w);
  Offline o;
  for (std::size_t at = 0; at + w <= samples.size(); at += w) {
    if (d.judge(window_rms({samples.data() + at, w}))) o.last_voiced_end = (d.last_voice_window() + 1) * w;
  }
  o.heard = d.heard();
  o.speech_start = d.speech_start();
  return o;
}

// The recording must be exactly the device's first channel from `first` on, resampled and
// converted; the last two samples may differ where the recording's end cut the interpolation.
void expect_same_audio(const voice_test::WavInfo& wav, const std::vector<float>& fixture, unsigned rate,
                       std::size_t first) {
  const auto expected = voice_test::expected_pcm(fixture, rate, first);
  ASSERT_GT(wav.samples.size(), 2u);
  ASSERT_LE(wav.samples.size(), expected.size() + 2);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i + 2 < wav.samples.size() && i < expected.size(); ++i) mismatches += wav.samples[i] != expected[i];
  EXPECT_EQ(mismatches, 0u);
}

std::int64_t ms_of_samples(std::size_t samples16k) { return static_cast<std::int64_t>(samples16k) / 16; }

// Recordings are compared sample for sample with the fixture. An overrun (the capture thread kept
// off the CPU longer than the device buffer, as on an overloaded machine) loses audio by design,
// so such a run cannot be judged: it is skipped with its reason, and the ledger check at the end
// of the CTest run counts the skips and fails when nothing was compared.
#define SKIP_IF_OVERRUN(card) \
  if (const auto k27_skip_reason = voice_test::record_capture_comparison(card)) GTEST_SKIP() << *k27_skip_reason

// ---- device formats, Spanish and English speech ----------------------------------------------

struct FormatRow {
  const char* name;
  CardSpec card;
  SampleFormat format;
};

// A failing row prints its name, not its bytes.
void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

class DeviceFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(DeviceFormats, RecordsTheUtteranceFromItsFirstChannel) {
  const auto& row = GetParam();
  FakeCard card(row.card);
  const auto fixture = voice_test::fixture_first_channel(row.card.capture, row.format, row.card.channels);
  const auto offline = analyse(fixture, row.card.rate);
  ASSERT_TRUE(offline.heard);
  const std::size_t w = capture_window(row.card.rate);
  const std::size_t first = offline.speech_start > 2 * w ? offline.speech_start - 2 * w : 0;

  const auto r = record_with({false, 1100, 30000, 8000});
  ASSERT_TRUE(r.wav) << r.wav.error();
  SKIP_IF_OVERRUN(card);
  auto wav = voice_test::parse_pcm16_wav(*r.wav);
  ASSERT_TRUE(wav) << "not a canonical 16 kHz PCM16 WAV";
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_EQ(wav->channels, 1u);
  EXPECT_EQ(wav->bits, 16u);
  expect_same_audio(*wav, fixture, row.card.rate, first);

  // It ends once the silence after the last loud window has lasted 1100 ms.
  const auto recorded_end_ms = static_cast<std::int64_t>(first * 1000 / row.card.rate) + ms_of_samples(wav->samples.size());
  const auto last_voice_ms = static_cast<std::int64_t>(offline.last_voiced_end * 1000 / row.card.rate);
  EXPECT_GE(recorded_end_ms - last_voice_ms, 1100 - 60);
  EXPECT_LE(recorded_end_ms - last_voice_ms, 1100 + 300);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, DeviceFormats,
    ::testing::Values(
        FormatRow{"S16_stereo_48k_tone_on_the_right", {"S16_LE", 48000, 2, "speech_es_s16_48000_2.raw"}, SampleFormat::S16},
        FormatRow{"FLOAT_mono_44k1_English", {"FLOAT_LE", 44100, 1, "speech_en_f32_44100_1.raw"}, SampleFormat::Float32},
        FormatRow{"U16_mono_16k_Spanish", {"U16_LE", 16000, 1, "speech_es_u16_16000_1.raw"}, SampleFormat::U16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- recording decisions -------------------------------------------------------------------------

struct DecisionRow {
  const char* name;
  const char* fixture;
  RecordLimits limits;
  int stop_after_ms;
  // Expected first kept sample at 48 kHz, or -1 for an empty result.
  long first_kept;
  // Rough length of the kept audio in ms, or -1 to skip.
  long kept_ms;
};

// A failing row prints its name, not its bytes.
void PrintTo(const DecisionRow& row, std::ostream* os) { *os << row.name; }

class RecordingDecisions : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(RecordingDecisions, KeepWhatTheRulesSay) {
  const auto& row = GetParam();
  FakeCard card({"S16_LE", 48000, 1, row.fixture});
  const auto r = record_with(row.limits, row.stop_after_ms);
  ASSERT_TRUE(r.wav) << r.wav.error();
  SKIP_IF_OVERRUN(card);
  if (row.first_kept < 0) {
    EXPECT_TRUE(r.wav->empty()) << r.wav->size() << " bytes";
  } else {
    auto wav = voice_test::parse_pcm16_wav(*r.wav);
    ASSERT_TRUE(wav);
    const auto fixture = voice_test::fixture_first_channel(row.fixture, SampleFormat::S16, 1);
    expect_same_audio(*wav, fixture, 48000, static_cast<std::size_t>(row.first_kept));
    if (row.kept_ms >= 0) {
      EXPECT_NEAR(ms_of_samples(wav->samples.size()), row.kept_ms, 250) << "kept audio length";
    }
  }
  if (!row.limits.manual && row.stop_after_ms < 0 && row.first_kept < 0) {
    // Nothing heard: it waited for the whole no-speech time, not less.
    EXPECT_GE(r.elapsed_ms, static_cast<std::int64_t>(row.limits.no_speech_ms));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, RecordingDecisions,
    ::testing::Values(
        DecisionRow{"silence_until_no_speech", "noise_s16_48000_1.raw", {false, 1100, 30000, 1500}, -1, -1, -1},
        DecisionRow{"a_click_is_no_speech", "click_s16_48000_1.raw", {false, 1100, 30000, 2500}, -1, -1, -1},
        // 1.0 s to 1.1 s loud: speech from 1.0 s, kept from 0.9 s, then 600 ms of silence.
        DecisionRow{"a_short_burst_is_speech", "burst_s16_48000_1.raw", {false, 600, 30000, 5000}, -1, 43200, 800},
        DecisionRow{"stop_before_speech", "speech_en_s16_48000_1.raw", {false, 1100, 30000, 8000}, 800, -1, -1},
        DecisionRow{"manual_stop_keeps_everything", "noise_s16_48000_1.raw", {true, 1100, 30000, 8000}, 1000, 0, 1000},
        DecisionRow{"manual_ends_at_its_maximum", "speech_en_s16_48000_1.raw", {true, 100, 1200, 100}, -1, 0, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingDecisions, StopDuringSpeechKeepsFromJustBeforeItToTheStop) {
  FakeCard card({"S16_LE", 48000, 1, "speech_en_s16_48000_1.raw"});
  const auto fixture = voice_test::fixture_first_channel("speech_en_s16_48000_1.raw", SampleFormat::S16, 1);
  const auto offline = analyse(fixture, 48000);
  ASSERT_TRUE(offline.heard);
  const std::size_t first = offline.speech_start - 4800;
  const int stop_at = static_cast<int>(offline.speech_start / 48) + 800;

  const auto r = record_with({false, 1100, 30000, 8000}, stop_at);
  ASSERT_TRUE(r.wav) << r.wav.error();
  SKIP_IF_OVERRUN(card);
  auto wav = voice_test::parse_pcm16_wav(*r.wav);
  ASSERT_TRUE(wav);
  expect_same_audio(*wav, fixture, 48000, first);
  const auto end_ms = static_cast<std::int64_t>(first / 48) + ms_of_samples(wav->samples.size());
  EXPECT_NEAR(end_ms, stop_at, 200);
}

// A listening window that opens while the user is already talking: the first 200 ms hold speech.
// The voice is still found from its first window, and the recording ends the silence window after
// the last loud one, as any other.
TEST(RecordingDecisions, SpeechAlreadyUnderWayIsHeardFromTheStart) {
  FakeCard card({"S16_LE", 48000, 1, "early_s16_48000_1.raw"});
  const auto fixture = voice_test::fixture_first_channel("early_s16_48000_1.raw", SampleFormat::S16, 1);
  const auto offline = analyse(fixture, 48000);
  ASSERT_TRUE(offline.heard);
  EXPECT_EQ(offline.speech_start, 0u);

  const auto r = record_with({false, 900, 30000, 5000});
  ASSERT_TRUE(r.wav) << r.wav.error();
  SKIP_IF_OVERRUN(card);
  auto wav = voice_test::parse_pcm16_wav(*r.wav);
  ASSERT_TRUE(wav);
  expect_same_audio(*wav, fixture, 48000, 0);
  EXPECT_NEAR(ms_of_samples(wav->samples.size()), static_cast<std::int64_t>(offline.last_voiced_end / 48) + 900, 250);
}

// ---- errors through real ALSA failures ---------------------------------------------------------

struct ErrorRow {
  const char* name;
  std::optional<CardSpec> card;  // none: no default device at all
  const char* text;
};

// A failing row prints its name, not its bytes.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.name; }

class CaptureErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(CaptureErrors, RecordAndMonitorFailWithTheUsersText) {
  const auto& row = GetParam();
  voice_test::TempDir dir;
  std::optional<FakeCard> card;
  if (row.card) {
    card.emplace(*row.card);
  } else {
    FakeCard::use_no_device(dir);
  }
  testing::internal::CaptureStderr();
  const auto recorded = record_blocking(std::make_shared<std::atomic<bool>>(false), {false, 100, 500, 100});
  const auto watched = monitor_blocking(std::make_shared<std::atomic<bool>>(false), 0, 100, 500, 3.0f);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), row.text);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error(), row.text);
  EXPECT_EQ(err, "") << "the library's own messages must stay quiet";
}

INSTANTIATE_TEST_SUITE_P(
    Voice, CaptureErrors,
    ::testing::Values(
        ErrorRow{"no_default_device", std::nullopt, "no encontré un micrófono"},
        ErrorRow{"device_cannot_be_opened", CardSpec{.fail_open = ENODEV}, "no encontré un micrófono"},
        ErrorRow{"configuration_unavailable", CardSpec{.broken_constraints = true}, "config del micrófono: Invalid argument"},
        ErrorRow{"only_32bit_integer", CardSpec{.format = "S32_LE"}, "formato de micrófono no soportado"},
        ErrorRow{"only_24bit_packed", CardSpec{.format = "S24_3LE", .channels = 2}, "formato de micrófono no soportado"},
        ErrorRow{"stream_refused", CardSpec{.fail_hw_params = EIO}, "no pude abrir el micrófono: Input/output error"},
        ErrorRow{"start_refused", CardSpec{.fail_start = EBUSY},
                 "no pude iniciar la captura: Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureErrors, AStreamErrorPrintsOneLineAndTheRecordingGoesOn) {
  FakeCard card({.capture = "noise_s16_48000_1.raw", .xrun_after_ms = 300});
  testing::internal::CaptureStderr();
  const auto r = record_with({true, 100, 900, 100});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.wav) << r.wav.error();
  // One line per overrun, ours only (a loaded machine may add a real overrun to the forced one).
  EXPECT_TRUE(err.starts_with("[voice] error en el stream de captura: Broken pipe\n")) << err;
  EXPECT_EQ(err.find("ALSA"), std::string::npos) << err;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find("[voice] error en el stream de captura: Broken pipe\n", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<std::ptrdiff_t>(lines)) << err;
  EXPECT_EQ(card.count("xrun"), lines);
  EXPECT_GE(card.count("start"), 2u) << "capture must restart after the overrun";
  auto wav = voice_test::parse_pcm16_wav(*r.wav);
  ASSERT_TRUE(wav);
  EXPECT_GT(ms_of_samples(wav->samples.size()), 700);
}

// ---- the level monitor ----------------------------------------------------------------------------

struct MonitorRow {
  const char* name;
  const char* fixture;
  std::uint64_t calib_ms, sustain_ms, max_ms;
  int stop_after_ms;
  bool heard;
  std::int64_t not_before_ms;
};

// A failing row prints its name, not its bytes.
void PrintTo(const MonitorRow& row, std::ostream* os) { *os << row.name; }

class Monitor : public ::testing::TestWithParam<MonitorRow> {};

TEST_P(Monitor, AnswersWhetherASustainedVoiceWasHeard) {
  const auto& row = GetParam();
  FakeCard card({"S16_LE", 48000, 1, row.fixture});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread stopper;
  if (row.stop_after_ms >= 0) {
    stopper = std::jthread([stop, ms = row.stop_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      stop->store(true);
    });
  }
  const auto t0 = voice_test::monotonic_ns();
  const auto heard = monitor_blocking(stop, row.calib_ms, row.sustain_ms, row.max_ms, 3.0f);
  const auto elapsed_ms = (voice_test::monotonic_ns() - t0) / 1'000'000;
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ(*heard, row.heard);
  EXPECT_GE(elapsed_ms, row.not_before_ms);
  EXPECT_EQ(card.count("close"), 1u) << "the device is released when the watch ends";
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Monitor,
    ::testing::Values(
        // Speech starts at 1.5 s: hearing it earlier would be a false alarm on the noise.
        MonitorRow{"speech_is_heard", "speech_en_s16_48000_1.raw", 1000, 200, 8000, -1, true, 1500},
        MonitorRow{"noise_is_not", "noise_s16_48000_1.raw", 500, 200, 1500, -1, false, 1500},
        MonitorRow{"no_detection_while_calibrating", "tone_s16_48000_1.raw", 1000, 100, 2000, -1, false, 2000},
        MonitorRow{"stop_ends_it", "speech_en_s16_48000_1.raw", 1000, 200, 8000, 400, false, 400}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k27::voice
