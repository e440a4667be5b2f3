// Recording through a sound server behind ALSA's `default`, the way most desktops reach the
// microphone: speech is played into a null sink whose monitor is the default source.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include "sound_server.h"
#include "voice/recorder.h"
#include "voice_test_support.h"

namespace k27::voice {
namespace {

using voice_test::SoundServer;

// Under the project's test run a missing prerequisite fails with its reason; alone it skips.
#define REQUIRE_SOUND_SERVER(server)                                              \
  if ((server).error()) {                                                         \
    const char* strict = std::getenv("K27_E2E_STRICT");                           \
    if (strict && std::string(strict) == "1") FAIL() << *(server).error();        \
    GTEST_SKIP() << *(server).error();                                            \
  }

struct Take {
  std::vector<std::uint8_t> wav;
  std::int64_t elapsed_ms = 0;
};

Take record(const RecordLimits& limits) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto t0 = voice_test::monotonic_ns();
  auto wav = record_blocking(stop, limits);
  EXPECT_TRUE(wav) << (wav ? "" : wav.error());
  return {wav ? *wav : std::vector<std::uint8_t>{}, (voice_test::monotonic_ns() - t0) / 1'000'000};
}

double rms_of(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The kept audio must be speech: long enough and well above the silence of a null sink.
void expect_speech(const std::vector<std::uint8_t>& bytes, std::int64_t at_least_ms) {
  ASSERT_FALSE(bytes.empty()) << "the recorder heard nothing";
  const auto wav = voice_test::parse_pcm16_wav(bytes);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_GE(static_cast<std::int64_t>(wav->samples.size()) / 16, at_least_ms);
  EXPECT_GT(rms_of(wav->samples), 0.02);
}

TEST(SoundServerCapture, AQuietRoomAnswersNothingAfterTheNoSpeechTime) {
  SoundServer server;
  REQUIRE_SOUND_SERVER(server);
  const auto take = record({false, 900, 30000, 2500});
  EXPECT_TRUE(take.wav.empty()) << take.wav.size() << " bytes";
  EXPECT_GE(take.elapsed_ms, 2500);
}

// The fault this guards: the floor was calibrated on the speech itself and the recorder answered
// nothing after the no-speech time.
TEST(SoundServerCapture, SpeechAlreadyUnderWayWhenListeningStartsIsRecorded) {
  SoundServer server;
  REQUIRE_SOUND_SERVER(server);
  // A warm source delivers at once, so the recorder's first windows are the speech itself.
  server.keep_microphone_warm();
  server.play_into_microphone("long_early_s16_48000_1.raw");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto take = record({false, 900, 30000, 8000});
  // Most of the 9 s of speech, from wherever the server's first audio fell into it to its end.
  expect_speech(take.wav, 5000);
}

TEST(SoundServerCapture, SpeechStartingJustAfterTheCallIsRecorded) {
  SoundServer server;
  REQUIRE_SOUND_SERVER(server);
  auto take = std::async(std::launch::async, [] { return record({false, 900, 30000, 8000}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.play_into_microphone("early_s16_48000_1.raw");
  const auto result = take.get();
  expect_speech(result.wav, 1000);
}

}  // namespace
}  // namespace k27::voice
