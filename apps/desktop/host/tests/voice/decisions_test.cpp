// The capture decisions and the WAV handling as pure functions, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "voice/voice_activity.h"
#include "voice/wav.h"
#include "voice_test_support.h"

namespace k27::voice {
namespace {

// Each row holds the words left, right, left, right, and the right values differ from the left
// ones, so reading the wrong channel or stepping one sample instead of one frame changes the
// result.
TEST(SampleConversion, FirstChannelOfEachFormat) {
  struct Row {
    const char* name;
    SampleFormat format;
    std::vector<std::uint8_t> bytes;  // two stereo frames, little-endian
    float left0, left1;
  };
  auto le16 = [](std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return std::vector<std::uint8_t>{std::uint8_t(a), std::uint8_t(a >> 8), std::uint8_t(b), std::uint8_t(b >> 8),
                                     std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(d), std::uint8_t(d >> 8)};
  };
  std::vector<std::uint8_t> floats(16);
  const float fv[4] = {0.25f, 0.9f, -1.5f, 0.9f};
  std::memcpy(floats.data(), fv, sizeof fv);
  // The 16-bit formats are divided by 32768, u16 after its midpoint is taken off: 0 gives (0 -
  // 32768) / 32768 = -1 and 32769 gives 1 / 32768. Full positive scale therefore stops just short
  // of 1. Floats pass through even outside [-1, 1], as the -1.5 shows.
  const std::vector<Row> rows = {
      {"s16 extremes", SampleFormat::S16, le16(0x8000, 0x7fff, 0x7fff, 0x8000), -1.0f, 32767.0f / 32768.0f},
      {"u16 extremes", SampleFormat::U16, le16(0, 0xffff, 0xffff, 0), -1.0f, 32767.0f / 32768.0f},
      {"u16 midpoint is zero", SampleFormat::U16, le16(32768, 0, 32769, 0), 0.0f, 1.0f / 32768.0f},
      {"float unchanged, unclamped", SampleFormat::Float32, floats, 0.25f, -1.5f},
  };
  for (const auto& row : rows) {
    std::vector<float> out;
    append_first_channel(row.format, row.bytes.data(), 2, 2, out);
    ASSERT_EQ(out.size(), 2u) << row.name;
    EXPECT_FLOAT_EQ(out[0], row.left0) << row.name;
    EXPECT_FLOAT_EQ(out[1], row.left1) << row.name;
  }
}

// The window is rate / 20 in whole samples. At 19 Hz that division gives 0, so the result is
// raised to 1; a window of zero samples could not cut up a recording.
TEST(CaptureWindow, IsFiftyMillisecondsAndNeverZero) {
  EXPECT_EQ(capture_window(48000), 2400u);
  EXPECT_EQ(capture_window(44100), 2205u);
  EXPECT_EQ(capture_window(16000), 800u);
  EXPECT_EQ(capture_window(19), 1u);
}

// Feeds window levels to a detector and reports after which windows voice was refreshed.
struct DetectorRun {
  bool heard;
  // In samples, and compared only when heard is true.
  std::size_t start;
  // Window indexes as the detector reports them, which can lie before the window that was being
  // judged.
  std::vector<std::size_t> voiced;
};
// With a window of 10 samples, a start of 50 means window 5.
DetectorRun run_detector(const std::vector<float>& levels, std::size_t window = 10) {
  SpeechDetector d(window);
  DetectorRun r{false, 0, {}};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Stores last_voice_window() rather than i because a fallen floor can reveal voice in windows
    // already passed: in the mid-sentence row the report names window 4 although quiet windows
    // follow it.
    if (d.judge(levels[i])) r.voiced.push_back(d.last_voice_window());
  }
  r.heard = d.heard();
  r.start = d.speech_start();
  return r;
}

// Onset takes two loud windows in a row and is reported on the second but dated from the first:
// loud windows 5 and 6 give start 50 and a first report of 6. Once speech is heard, a single loud
// window refreshes it, hence the 8 in the same row.
TEST(SpeechDetector, OnsetRules) {
  constexpr float k_quiet = 0.002f;  // quiet floor: threshold is the 0.012 minimum
  struct Row {
    const char* name;
    std::vector<float> levels;
    bool heard;
    std::size_t start;  // in samples, window 10
    std::vector<std::size_t> voiced;
  };
  // The threshold is the larger of 0.012 and 3.5 times the floor. Four windows at 0.01 give 0.035,
  // so 0.034 fails and 0.036 passes. The floor may fall but not rise: in the last row, following
  // the mean of windows 3 to 6 (0.008) would lift the threshold to 0.028 and miss the voice at
  // 0.013.
  const std::vector<Row> rows = {
      {"one isolated loud window never starts speech",
       {k_quiet, k_quiet, k_quiet, k_quiet, k_quiet, 0.3f, k_quiet, k_quiet, 0.3f, k_quiet},
       false,
       0,
       {}},
      {"two loud windows start speech at the first",
       {k_quiet, k_quiet, k_quiet, k_quiet, k_quiet, 0.3f, 0.3f, k_quiet, 0.3f},
       true,
       50,
       {6, 8}},
      {"a longer run starts at its first window",
       {k_quiet, k_quiet, k_quiet, k_quiet, 0.3f, 0.3f, 0.3f, k_quiet},
       true,
       40,
       {5, 6}},
      {"the 0.012 minimum is exclusive", {0, 0, 0, 0, 0.012f, 0.012f, 0.0121f, 0.0121f}, true, 60, {7}},
      {"the floor is 3.5 times the mean of four windows",
       {0.01f, 0.01f, 0.01f, 0.01f, 0.034f, 0.034f, 0.036f, 0.036f},
       true,
       60,
       {7}},
      {"speech in the first 200 ms is not heard while it lasts",
       {0.2f, 0.2f, 0.2f, 0.2f, 0.3f, 0.3f, 0.5f, 0.3f},
       false,
       0,
       {}},
      // A listening window opened mid-sentence: the first pause lowers the floor and the voice
      // that was already there is found from its first window, dated from its own windows.
      {"speech already under way is found once a pause lowers the floor",
       {0.2f, 0.2f, 0.2f, 0.2f, 0.3f, k_quiet, k_quiet, k_quiet, k_quiet},
       true,
       0,
       {4}},
      {"a later loud window after the fallen floor is voice",
       {0.2f, 0.2f, 0.2f, 0.2f, k_quiet, k_quiet, k_quiet, k_quiet, k_quiet, 0.3f},
       true,
       0,
       {3, 9}},
      {"a quiet room whose noise wavers is judged as before",
       {0.003f, 0.004f, 0.003f, 0.004f, 0.0025f, 0.0025f, 0.0025f, 0.0025f, 0.3f, 0.3f},
       true,
       80,
       {9}},
      {"a voice under the first floor is heard once the room quiets",
       {0.01f, 0.01f, 0.01f, 0.01f, 0.004f, 0.004f, 0.004f, 0.004f, 0.03f, 0.03f},
       true,
       80,
       {9}},
      {"the floor stays put while the room stays as loud",
       {k_quiet, k_quiet, k_quiet, k_quiet, 0.01f, 0.01f, 0.01f, 0.013f, 0.013f},
       true,
       70,
       {8}},
  };
  for (const auto& row : rows) {
    const auto r = run_detector(row.levels);
    EXPECT_EQ(r.heard, row.heard) << row.name;
    // Rows without speech carry 0 as a filler, so the start is checked only where speech was
    // heard.
    if (row.heard) {
      EXPECT_EQ(r.start, row.start) << row.name;
    }
    EXPECT_EQ(r.voiced, row.voiced) << row.name;
  }
}

TEST(RecordVerdict, StopAndLimitRules) {
  struct Row {
    const char* name;
    RecordLimits limits;
    bool stop;
    // Both in milliseconds; since_voice is what the silence limit is measured against.
    std::uint64_t elapsed, since_voice;
    bool heard;
    // No value means keep recording, false means end with no speech to use, true means end with
    // speech.
    std::optional<bool> verdict;
  };
  // Positional order: manual flag, silence limit, maximum length, no-speech limit. Every limit is
  // exclusive, so 1100 ms of silence goes on and 1101 ends the recording. One row below lowers the
  // maximum to 3000, because at 30000 the no-speech limit of 8000 would end the recording first.
  const RecordLimits normal{false, 1100, 30000, 8000};
  const RecordLimits manual{true, 1100, 30000, 8000};
  const std::vector<Row> rows = {
      {"going on", normal, false, 500, 500, false, std::nullopt},
      {"stop before speech", normal, true, 500, 500, false, false},
      {"stop during speech", normal, true, 500, 10, true, true},
      {"no speech at the limit is not yet over", normal, false, 8000, 8000, false, std::nullopt},
      {"no speech past the limit", normal, false, 8001, 8001, false, false},
      {"silence at the limit is not yet over", normal, false, 5000, 1100, true, std::nullopt},
      {"silence past the limit", normal, false, 5000, 1101, true, true},
      {"the no-speech limit does not apply once heard", normal, false, 9000, 100, true, std::nullopt},
      {"maximum with speech", normal, false, 30001, 5, true, true},
      {"maximum without speech", RecordLimits{false, 1100, 3000, 8000}, false, 3001, 3001, false, false},
      {"manual ignores silence", manual, false, 9000, 9000, true, std::nullopt},
      {"manual ignores no-speech", manual, false, 9000, 9000, false, std::nullopt},
      {"manual ends at its maximum", manual, false, 30001, 30001, false, false},
      {"manual stop", manual, true, 100, 100, false, false},
  };
  for (const auto& row : rows) {
    // The call takes heard before since_voice, while the row stores them the other way round. Both
    // convert to each other silently, so a swap would still compile.
    EXPECT_EQ(record_verdict(row.limits, row.stop, row.elapsed, row.heard, row.since_voice), row.verdict) << row.name;
  }
}

// Speech starting at 24000 with a window of 2400 keeps two windows before it: 24000 - 4800 =
// 19200. A start closer than that to the beginning is held at 0 instead of going below it. With
// the first argument true, everything is kept from sample 0, heard or not; otherwise no speech
// means no sample to keep.
TEST(FirstKeptSample, KeepsOneHundredMillisecondsBeforeSpeech) {
  EXPECT_EQ(first_kept_sample(true, false, 0, 2400), 0u);
  EXPECT_EQ(first_kept_sample(true, true, 24000, 2400), 0u);
  EXPECT_EQ(first_kept_sample(false, false, 24000, 2400), std::nullopt);
  EXPECT_EQ(first_kept_sample(false, true, 24000, 2400), 19200u);
  EXPECT_EQ(first_kept_sample(false, true, 4800, 2400), 0u);
  EXPECT_EQ(first_kept_sample(false, true, 2400, 2400), 0u);
}

TEST(Resample, LinearInterpolationTo16k) {
  EXPECT_TRUE(resample_to_16k({}, 48000).empty());

  // Each sample equals its own index, so an output value reads directly as the source position it
  // was taken from.
  std::vector<float> ramp(30);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  // 48 kHz keeps every third sample exactly.
  const auto third = resample_to_16k(ramp, 48000);
  ASSERT_EQ(third.size(), 10u);
  for (std::size_t i = 0; i < third.size(); ++i) EXPECT_FLOAT_EQ(third[i], static_cast<float>(3 * i));
  // 24 kHz lands half-way between samples.
  const auto half = resample_to_16k(ramp, 24000);
  // Must stop the test on a wrong length, since half[19] below would read past the end. The step
  // is 24000 / 16000 = 1.5 source samples, so 30 samples give 20 and output 19 lies at 28.5.
  ASSERT_EQ(half.size(), 20u);
  EXPECT_FLOAT_EQ(half[1], 1.5f);
  EXPECT_FLOAT_EQ(half[19], 28.5f);
  // 16 kHz is the identity; 8 kHz doubles, the last point reading the final sample again.
  EXPECT_EQ(resample_to_16k(ramp, 16000), ramp);
  const auto up = resample_to_16k(std::vector<float>{0, 1, 2}, 8000);
  EXPECT_EQ(up, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2}));
  // 44.1 kHz: the output length is the integer part of N / 2.75625.
  EXPECT_EQ(resample_to_16k(std::vector<float>(1000), 44100).size(), 362u);
}

// Input is clamped to [-1, 1], scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
// 16383, with -0.5 its mirror image. Because of that scale -1 gives -32767, not -32768. NaN needs
// its own result, as converting it to an integer is undefined in C++.
TEST(Pcm16, ClampsScalesAndTruncates) {
  const std::vector<std::pair<float, std::int16_t>> rows = {
      {0.0f, 0},       {1.0f, 32767},   {-1.0f, -32767}, {2.0f, 32767},
      {-7.0f, -32767}, {0.5f, 16383},   {-0.5f, -16383}, {1e-5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(to_pcm16(in), out) << in;
}

// The run is sustain / 50 in whole levels, but at least 2: 149 still gives 2 and 150 gives 3. Even
// a sustain of 0 therefore does not let one loud level trigger.
TEST(LevelMonitor, NeededRunFromSustain) {
  const std::vector<std::pair<std::uint64_t, unsigned>> rows = {{0, 2}, {50, 2}, {100, 2}, {149, 2},
                                                                {150, 3}, {500, 10}};
  for (const auto& [sustain, run] : rows) EXPECT_EQ(LevelMonitor(0, 3, sustain).needed_run(), run) << sustain;
}

TEST(LevelMonitor, CalibratesThenDetectsSustainedVoice) {
  // Arguments are the calibration time in ms, the factor over the floor and the sustain time in
  // ms; 100 ms asks for a run of two levels.
  LevelMonitor m(1000, 3.0f, 100);
  // During calibration nothing is detected, however loud.
  EXPECT_FALSE(m.feed(std::vector<float>(20, 0.9f), 500));
  EXPECT_FALSE(m.feed(std::vector<float>{0.9f, 0.9f, 0.9f}, 1000));
  // Floor 0.9: threshold 2.7, which a level in [-1, 1] never passes.
  EXPECT_FALSE(m.feed(std::vector<float>(10, 0.95f), 1100));

  LevelMonitor quiet(100, 3.0f, 100);
  EXPECT_FALSE(quiet.feed(std::vector<float>{0.001f, 0.001f}, 50));
  // Only two levels formed the floor: the next two fold in before any judging.
  EXPECT_FALSE(quiet.feed(std::vector<float>{0.5f, 0.5f}, 150));
  // The mean of 0.001, 0.001, 0.5 and 0.5. Had the last two been judged against a floor of 0.001,
  // they would have counted as voice.
  EXPECT_NEAR(quiet.noise_floor(), 0.2505f, 1e-4);
  // With no calibration time the first four levels still go into the floor. It becomes 0.001, so
  // the minimum threshold of 0.02 applies.
  LevelMonitor fresh(0, 3.0f, 100);
  EXPECT_FALSE(fresh.feed(std::vector<float>{0.001f, 0.001f, 0.001f, 0.001f}, 10));
  EXPECT_FALSE(fresh.feed(std::vector<float>{0.5f}, 60));
  EXPECT_FALSE(fresh.feed(std::vector<float>{0.001f}, 90));  // a quiet level breaks the run
  EXPECT_FALSE(fresh.feed(std::vector<float>{0.5f}, 120));
  // The run carries over between calls: the 0.5 fed at 120 was the first level and this one is the
  // second. The quiet level after it in the same block does not take the detection back.
  EXPECT_TRUE(fresh.feed(std::vector<float>{0.5f, 0.001f}, 150));
}

TEST(LevelMonitor, FloorAdaptsOnQuietLevelsAndHasAMinimum) {
  LevelMonitor m(0, 3.0f, 0);
  EXPECT_FALSE(m.feed(std::vector<float>{0.001f, 0.001f, 0.001f, 0.001f}, 1));
  // Threshold is the 0.02 minimum, not 3 * 0.001.
  EXPECT_FALSE(m.feed(std::vector<float>{0.019f, 0.019f, 0.019f}, 50));
  // Each quiet level moves the floor 5% of the way towards itself. After three, 1 - 0.95^3 =
  // 0.1426 of the gap is closed, giving about 0.00357. Three times that is still under 0.02, so
  // the minimum continues to decide below.
  EXPECT_NEAR(m.noise_floor(), 0.001f + (0.019f - 0.001f) * (1 - std::pow(0.95f, 3.0f)), 1e-5);
  EXPECT_TRUE(m.feed(std::vector<float>{0.021f, 0.021f}, 100));
}

TEST(BlockLevels, OneLevelPerWholeWindowTrailingPartDropped) {
  std::vector<float> block(25, 0.5f);
  // Silencing exactly the second window makes a shifted window boundary show up as a level between
  // 0 and 0.5. The last five samples stay loud, so counting them would add a third level.
  for (std::size_t i = 10; i < 20; ++i) block[i] = 0.0f;
  std::vector<float> levels;
  append_block_levels(block, 10, levels);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FLOAT_EQ(levels[0], 0.5f);
  EXPECT_FLOAT_EQ(levels[1], 0.0f);
}

// ---- WAV ------------------------------------------------------------------------------------

std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// RIFF header, then chunks as (id, declared size, payload length).
std::vector<std::uint8_t> riff(std::uint32_t riff_size, const std::vector<std::tuple<std::string, std::uint32_t, std::size_t>>& chunks) {
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
  auto size = le32(riff_size);
  b.insert(b.end(), size.begin(), size.end());
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  // The declared size and the real payload are separate so that a chunk can misstate its length.
  // No pad byte is added here; an odd chunk has to include it in its payload, as LIST does with 3
  // declared and 4 present.
  for (const auto& [id, declared, payload] : chunks) {
    b.insert(b.end(), id.begin(), id.end());
    auto d = le32(declared);
    b.insert(b.end(), d.begin(), d.end());
    b.insert(b.end(), payload, 0x11);
  }
  return b;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned first, because a value such as 0xFF shifted by 24 does not
  // fit in an int. The caller must make sure that at + 3 is inside the buffer.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(WavSizeRepair, Table) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> in;
    // (offset, expected u32) checks, and whether bytes other than sizes stay untouched
    std::vector<std::pair<std::size_t, std::uint32_t>> expect;
  };
  // The RIFF header takes 12 bytes and the fmt chunk 8 + 16, so the next chunk starts at 36 and
  // its size field is at 40. The whole is 144 bytes, which makes the repaired RIFF size 136.
  const auto streamed = riff(0xFFFFFFFF, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFF, 100}});
  // LIST starts at 36 and takes 8 + 3 bytes plus one of padding, so data starts at 48 with its
  // size at 52. Without the padding step the walk would land one byte early and miss the data
  // chunk.
  const auto odd = riff(0, {{"fmt ", 16, 16}, {"LIST", 3, 4}, {"data", 0, 50}});
  // The walk stops at junk, so the data size at 48 keeps its 7 although 30 bytes follow.
  const auto zero_chunk = riff(0, {{"fmt ", 16, 16}, {"junk", 0, 0}, {"data", 7, 30}});
  const auto no_data = riff(0, {{"fmt ", 16, 16}, {"LIST", 10, 10}});
  const auto past_end = riff(0, {{"fmt ", 16, 16}, {"LIST", 1000, 20}});
  const std::vector<Row> rows = {
      {"streamed placeholders", streamed, {{4, static_cast<std::uint32_t>(streamed.size() - 8)}, {40, 100}}},
      {"odd chunk followed by its pad byte", odd, {{4, static_cast<std::uint32_t>(odd.size() - 8)}, {52, 50}}},
      {"a chunk of size zero ends the walk", zero_chunk, {{4, static_cast<std::uint32_t>(zero_chunk.size() - 8)}, {48, 7}}},
      {"no data chunk: only the RIFF size", no_data, {{4, static_cast<std::uint32_t>(no_data.size() - 8)}}},
      {"a chunk running past the end", past_end, {{4, static_cast<std::uint32_t>(past_end.size() - 8)}}},
  };
  for (const auto& row : rows) {
    auto bytes = row.in;
    repair_wav_sizes(bytes);
    ASSERT_EQ(bytes.size(), row.in.size()) << row.name;
    for (const auto& [at, value] : row.expect) EXPECT_EQ(u32_at(bytes, at), value) << row.name << " @" << at;
    // Nothing but size fields changed.
    std::size_t changed = 0;
    // Counts differing bytes. The bound of 8 below covers the two four-byte size fields, RIFF and
    // data.
    for (std::size_t i = 0; i < bytes.size(); ++i) changed += bytes[i] != row.in[i];
    EXPECT_LE(changed, 8u) << row.name;
  }
}

TEST(WavSizeRepair, LeavesShortAndForeignBytesAlone) {
  const std::vector<std::vector<std::uint8_t>> untouched = {
      {},
      std::vector<std::uint8_t>(43, 0),
      [] {
        auto b = riff(0xFFFFFFFF, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFF, 100}});
        // One byte short of the 44 that a RIFF header, a 16-byte fmt chunk and a data chunk header
        // need, so even correct markers do not lead to a repair.
        b.resize(43);
        return b;
      }(),
      [] {
        auto b = riff(0xFFFFFFFF, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFF, 100}});
        // Everything else here could be repaired, so only the check of the form type keeps the
        // sizes as they are.
        b[8] = 'X';  // not WAVE
        return b;
      }(),
      std::vector<std::uint8_t>(200, 'A'),
  };
  for (const auto& in : untouched) {
    auto bytes = in;
    repair_wav_sizes(bytes);
    EXPECT_EQ(bytes, in) << "size " << in.size();
  }
}

TEST(WavSizeRepair, RealStreamedSpeechThenDecodesInFull) {
  auto bytes = voice_test::read_bytes(voice_test::fixture_path("tts_es_streamed.wav"));
  // Keeps the reads at offsets 4 and 40 inside the buffer, and stops here if the fixture could not
  // be read.
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 4), 0x7FFFF024u) << "espeak-ng no longer streams placeholders; fixture is moot";
  repair_wav_sizes(bytes);
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  // Offset 40 and the 44-byte header hold because in this fixture the data chunk directly follows
  // a 16-byte fmt chunk.
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  auto audio = decode_wav(bytes);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->rate, 22050u);
  // One frame is a single 16-bit sample, two bytes. Reaching this count shows that decoding ran to
  // the end of the file and not to a placeholder length.
  EXPECT_EQ(audio->frames(), (bytes.size() - 44) / 2);
}

TEST(Wav, EncodesCanonical16kMonoAndDecodesBack) {
  // Both ends of the 16-bit range are included, so the encoder has to store the integers as they
  // are; a trip through the float scaling of to_pcm16 could not produce -32768.
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  const auto bytes = encode_wav_16k_mono(samples);
  auto parsed = voice_test::parse_pcm16_wav(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rate, 16000u);
  EXPECT_EQ(parsed->channels, 1u);
  EXPECT_EQ(parsed->bits, 16u);
  EXPECT_EQ(parsed->samples, samples);

  const auto empty = encode_wav_16k_mono({});
  // No samples still gives a complete header, which a reader can parse as a valid recording of
  // length zero.
  EXPECT_EQ(empty.size(), 44u);
  EXPECT_TRUE(voice_test::parse_pcm16_wav(empty));

  auto decoded = decode_wav(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->frames(), samples.size());
}

TEST(Wav, UnreadableBytesGiveTheReadersDescription) {
  // Three ways to fail: text without a RIFF marker, zeros longer than a header, and a file that
  // ends right after its marker.
  for (const std::string& body : {std::string("hello, not audio"), std::string(300, '\0'), std::string("RIFF")}) {
    auto decoded = decode_wav(std::vector<std::uint8_t>(body.begin(), body.end()));
    // Must stop the test if decoding succeeds, because the next line reads the error, which exists
    // only on failure.
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
}

}  // namespace
}  // namespace k27::voice
