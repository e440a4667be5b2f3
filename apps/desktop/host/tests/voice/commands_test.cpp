// The voice entries of the native command table as the bridge drives them: argument errors,
// where each runs, the stop flags and their reset at dispatch.
#include <gtest/gtest.h>

#include <thread>

#include "lib/native_command.h"
#include "voice/voice_commands.h"
#include "voice_test_support.h"

namespace k27 {
namespace {

using voice_test::CardSpec;
using voice_test::FakeCard;
using nlohmann::json;

// Throws on an unknown name, so a misspelt command fails the test with that name in the message
// instead of dereferencing null.
const NativeCommand& command(const CommandTable& table, std::string_view name) {
  const NativeCommand* c = find_command(table, name);
  if (!c) throw std::runtime_error("missing command " + std::string(name));
  return *c;
}

// What the bridge does: the dispatch hook on the dispatching thread, then the body.
CommandResult dispatch(const NativeCommand& c, const json& args) {
  // The hook is optional, so it is tested before the call; its result plays no part in what the
  // body then returns.
  if (c.on_dispatch) c.on_dispatch(args);
  return c.run(args);
}

TEST(VoiceCommands, TableNamesAndWhereEachRuns) {
  VoiceState state;
  const auto table = voice_commands(state);
  const std::vector<std::pair<std::string_view, Execution>> expected = {
      {"voice_speak", Execution::Worker},          {"voice_listen", Execution::Worker},
      {"voice_monitor", Execution::Worker},        {"voice_stop_play", Execution::Immediate},
      {"voice_stop_listen", Execution::Immediate}, {"voice_stop_monitor", Execution::Immediate},
  };
  // Equal sizes plus a successful lookup of six distinct names prove that the table holds nothing
  // else.
  ASSERT_EQ(table.size(), expected.size());
  for (const auto& [name, execution] : expected) {
    const auto& c = command(table, name);
    EXPECT_EQ(c.execution, execution) << name;
    // Only the two commands with a stop flag to reset carry a hook.
    EXPECT_EQ(bool(c.on_dispatch), name == "voice_listen" || name == "voice_monitor") << name;
  }
  // Lookup is case-sensitive.
  EXPECT_EQ(find_command(table, "Voice_Speak"), nullptr);
}

TEST(VoiceCommands, BadArgumentsAreRefusedBeforeAnythingRuns) {
  voice_test::TempDir dir;
  FakeCard::use_no_device(dir);  // anything that did run would fail differently
  VoiceState state;
  const auto table = voice_commands(state);
  const json listen_ok = {{"manual", false}, {"silenceMs", 1100}, {"maxMs", 30000}, {"noSpeechMs", 8000}};
  const json monitor_ok = {{"calibMs", 500}, {"factor", 3.0}, {"sustainMs", 200}, {"maxMs", 1000}};
  struct Row {
    const char* name;
    const char* command;
    json args;
    const char* key;
  };
  // Takes the base by value, so each row alters its own copy. A null value erases the key, which
  // means a row built this way tests a missing argument and not an explicit null.
  auto with = [](json base, const char* key, json value) {
    if (value.is_null()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
    return base;
  };
  // Each row breaks one argument, and `key` is the one the error must name; with an array in place
  // of the object, that is "base". Nothing is coerced: 1 is not a boolean and "3" is not a number.
  // The factor 1e300 is a finite double, but far above the largest float, about 3.4e38.
  const std::vector<Row> rows = {
      {"speak without text", "voice_speak", {{"base", "http://127.0.0.1:1"}, {"token", "t"}}, "text"},
      {"speak with a numeric token", "voice_speak", {{"base", "x"}, {"token", 5}, {"text", "hola"}}, "token"},
      {"speak with no object at all", "voice_speak", json::array({"x"}), "base"},
      {"listen with a negative silence", "voice_listen", with(listen_ok, "silenceMs", -1), "silenceMs"},
      {"listen with a string duration", "voice_listen", with(listen_ok, "maxMs", "30000"), "maxMs"},
      {"listen with a fractional duration", "voice_listen", with(listen_ok, "noSpeechMs", 1.5), "noSpeechMs"},
      {"listen without manual", "voice_listen", with(listen_ok, "manual", nullptr), "manual"},
      {"listen with manual as a number", "voice_listen", with(listen_ok, "manual", 1), "manual"},
      {"monitor with a text factor", "voice_monitor", with(monitor_ok, "factor", "3"), "factor"},
      {"monitor with an infinite-ish factor", "voice_monitor", with(monitor_ok, "factor", 1e300), "factor"},
      {"monitor without calibration", "voice_monitor", with(monitor_ok, "calibMs", nullptr), "calibMs"},
  };
  for (const auto& row : rows) {
    // Both flags are raised first because a wrongful reset shows only as a change from true to
    // false; starting from false, it would go unnoticed.
    state.listen_stop()->store(true);
    state.monitor_stop()->store(true);
    const auto result = dispatch(command(table, row.command), row.args);
    ASSERT_FALSE(result) << row.name;
    const std::string prefix = std::string("invalid args `") + row.key + "` for command `" + row.command + "`";
    // Only the prefix is compared, which leaves the wording of the detail after it free.
    EXPECT_TRUE(result.error().starts_with(prefix)) << row.name << ": " << result.error();
    // A refused start leaves the stop flags as they were.
    EXPECT_TRUE(state.listen_stop()->load()) << row.name;
    EXPECT_TRUE(state.monitor_stop()->load()) << row.name;
  }
}

// Stopping playback advances a counter, so a second stop is still visible as 2, whereas the listen
// and monitor stops set booleans. The checks between calls show that each stop leaves the others'
// state alone.
TEST(VoiceCommands, StopsReturnNullAndOnlyMoveTheirFlag) {
  VoiceState state;
  const auto table = voice_commands(state);
  EXPECT_EQ(command(table, "voice_stop_play").run(json::object()), json(nullptr));
  EXPECT_EQ(state.playback_generation(), 1u);
  EXPECT_EQ(command(table, "voice_stop_play").run(json::object()), json(nullptr));
  EXPECT_EQ(state.playback_generation(), 2u);
  EXPECT_FALSE(state.listen_stop()->load());

  EXPECT_EQ(command(table, "voice_stop_listen").run(json::object()), json(nullptr));
  EXPECT_TRUE(state.listen_stop()->load());
  EXPECT_FALSE(state.monitor_stop()->load());
  EXPECT_EQ(command(table, "voice_stop_monitor").run(json::object()), json(nullptr));
  EXPECT_TRUE(state.monitor_stop()->load());
  EXPECT_EQ(state.playback_generation(), 2u);
}

// The early stop raises the flag, and the hook run by dispatch() must clear it. An empty array
// alone would not prove that, since a stop before any speech also yields an empty recording; the
// elapsed time of at least 700 ms does.
TEST(VoiceCommands, AStopBeforeTheStartIsForgotten) {
  FakeCard card({"S16_LE", 48000, 1, "noise_s16_48000_1.raw"});
  VoiceState state;
  const auto table = voice_commands(state);
  command(table, "voice_stop_listen").run(json::object());
  const auto t0 = voice_test::monotonic_ns();
  const auto result =
      dispatch(command(table, "voice_listen"), {{"manual", false}, {"silenceMs", 500}, {"maxMs", 5000}, {"noSpeechMs", 700}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, json::array());
  EXPECT_GE((voice_test::monotonic_ns() - t0) / 1'000'000, 700) << "ran to its no-speech limit";
}

TEST(VoiceCommands, AStopRightAfterTheDispatchIsNotLost) {
  FakeCard card({"S16_LE", 48000, 1, "noise_s16_48000_1.raw"});
  VoiceState state;
  const auto table = voice_commands(state);
  // Hook and body are called separately here, because dispatch() would leave no gap in which to
  // place the stop. If the body cleared the flag itself, the stop would be lost and the manual
  // recording would run towards its 20000 ms limit.
  const auto& listen = command(table, "voice_listen");
  const json args = {{"manual", true}, {"silenceMs", 500}, {"maxMs", 20000}, {"noSpeechMs", 700}};
  // The bridge resets on dispatch, then queues; the page's stop lands before the worker starts.
  listen.on_dispatch(args);
  command(table, "voice_stop_listen").run(json::object());
  const auto result = listen.run(args);
  ASSERT_TRUE(result) << result.error();
  // Manual: everything captured in its first cycle comes back, and the recording ends there.
  ASSERT_TRUE(result->is_array());
  // 44 bytes is the canonical WAV header. The upper bound adds one second of 16 kHz mono 16-bit
  // audio, 16000 * 2 = 32000 bytes, so the total stays below 32044.
  EXPECT_GE(result->size(), 44u);
  EXPECT_LT(result->size(), 44u + 16000u * 2);

  auto& monitor = command(table, "voice_monitor");
  const json margs = {{"calibMs", 100}, {"factor", 3.0}, {"sustainMs", 100}, {"maxMs", 20000}};
  monitor.on_dispatch(margs);
  command(table, "voice_stop_monitor").run(json::object());
  const auto heard = monitor.run(margs);
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ(*heard, json(false));
  // One close for the recording and one for the monitor: both release the device even when stopped
  // at once.
  EXPECT_EQ(card.count("close"), 2u);
}

// The burst is short but counts as speech, so 300 ms of silence after it ends the recording with
// audio in it. A WAV begins with "RIFF", bytes 82, 73, 70, 70, hence the "[82,7" expected from the
// dump; a space or a line break would alter it.
TEST(VoiceCommands, ListenReturnsTheWavAsByteValues) {
  FakeCard card({"S16_LE", 48000, 1, "burst_s16_48000_1.raw"});
  VoiceState state;
  const auto table = voice_commands(state);
  const auto result =
      dispatch(command(table, "voice_listen"), {{"manual", false}, {"silenceMs", 300}, {"maxMs", 30000}, {"noSpeechMs", 3000}});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->is_array());
  std::vector<std::uint8_t> bytes;
  for (const auto& v : *result) {
    ASSERT_TRUE(v.is_number_unsigned());
    // The range is checked before narrowing, as 256 would otherwise turn into 0 unnoticed.
    ASSERT_LE(v.get<unsigned>(), 255u);
    bytes.push_back(v.get<std::uint8_t>());
  }
  auto wav = voice_test::parse_pcm16_wav(bytes);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 16000u);
  // The page receives compact JSON: one number per byte.
  EXPECT_EQ(result->dump().substr(0, 5), "[82,7");
}

// The scheme is refused with its own message, so the exact text tells this failure from a
// connection error or the absent sound device. The body is run directly because this command has
// no hook.
TEST(VoiceCommands, SpeakFailuresComeBackAsTheirText) {
  voice_test::TempDir dir;
  FakeCard::use_no_device(dir);
  VoiceState state;
  const auto table = voice_commands(state);
  const auto result = command(table, "voice_speak").run({{"base", "gopher://127.0.0.1:1"}, {"token", "t"}, {"text", "hola"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tts: la URL del kernel debe ser http o https");
}

}  // namespace
}  // namespace k27
