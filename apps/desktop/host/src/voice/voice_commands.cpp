/*
 * Connects the page's voice commands to playback, recording and level monitoring. Each worker
 * command reads its JSON arguments first, then runs its blocking body inside guarded, which turns
 * exceptions into error replies. The stop commands do no waiting: they raise a flag or stop
 * playback through the shared VoiceState, and the blocked worker ends because of it. The listen
 * and monitor flags stay raised until the next valid start clears them, so that reset has to
 * happen before the worker runs.
 */
#include "voice/voice_commands.h"

#include <exception>
#include <functional>

#include "lib/args.h"
#include "lib/try.h"
#include "voice/recorder.h"
#include "voice/tts_fetch.h"

namespace k27 {

namespace voice {

std::expected<void, std::string> speak(VoiceState& state, const std::string& base, const std::string& token,
                                       const std::string& text) {
  // Read first: a stop sent while the kernel is still synthesising cancels this sentence too.
  const std::uint64_t generation = state.playback_generation();
  // Checked before the fetch, so no time goes into synthesis when there is nowhere to play it.
  auto sender = state.audio_sender();
  if (!sender) return std::unexpected(std::string("el hilo de audio no está disponible"));

  const auto aborts = state.fetch_aborts();
  K27_TRY(TtsAudio fetched, fetch_tts_wav(base, token, text, generation, *aborts));
  // A stopped sentence counts as success, so the page gets no error for something it asked for.
  if (fetched.aborted) return {};
  if (fetched.wav.empty()) return std::unexpected(std::string("el TTS devolvió audio vacío"));

  auto channel = std::make_shared<ReplyChannel>();
  // Carries the generation read at the top, not a fresh one, so a stop between the fetch and this
  // send leaves the job with an outdated number.
  if (!sender->send(PlayJob{std::move(fetched.wav), generation, ReplySender(channel)})) {
    return std::unexpected(std::string("el hilo de audio no está disponible"));
  }
  // Blocks this worker until the audio thread replies. There are two layers: no answer at all
  // means the thread went away without replying, while an answer holds either an error text or
  // nothing, which is success.
  auto answer = channel->wait();
  if (!answer) return std::unexpected(std::string("el hilo de audio terminó inesperadamente"));
  if (*answer) return std::unexpected(**answer);
  return {};
}

// Filling the underlying array directly allows one reserve for the whole recording. No bytes gives
// an empty array, not null, which is what the page receives when no speech was kept.
nlohmann::json byte_array(const std::vector<std::uint8_t>& bytes) {
  nlohmann::json out = nlohmann::json::array();
  auto& array = out.get_ref<nlohmann::json::array_t&>();
  array.reserve(bytes.size());
  for (std::uint8_t b : bytes) array.emplace_back(b);
  return out;
}

}  // namespace voice

namespace {

// Worker bodies must hand back a string, whatever went wrong inside: the reply is all the page
// will ever see, and nothing may unwind into the bridge's main-loop callbacks.
template <typename Body>
CommandResult guarded(Body&& body) {
  // The body must run to its end inside this call: the commands' lambdas capture locals by
  // reference, and an exception thrown later would escape these handlers.
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("la tarea de voz terminó de forma anormal"));
  }
}

struct SpeakArgs {
  std::string base;
  std::string token;
  std::string text;
};

ArgResult<SpeakArgs> speak_args(const nlohmann::json& args) {
  constexpr std::string_view k_command = "voice_speak";
  K27_TRY(auto base, arg_string(args, k_command, "base"));
  K27_TRY(auto token, arg_string(args, k_command, "token"));
  K27_TRY(auto text, arg_string(args, k_command, "text"));
  return SpeakArgs{std::move(base), std::move(token), std::move(text)};
}

// Runs twice for one command, in the reset at dispatch and again in the worker, so it must stay
// free of side effects and give the same answer both times.
ArgResult<voice::RecordLimits> listen_args(const nlohmann::json& args) {
  constexpr std::string_view k_command = "voice_listen";
  K27_TRY(bool manual, arg_bool(args, k_command, "manual"));
  K27_TRY(std::uint64_t silence_ms, arg_u64(args, k_command, "silenceMs"));
  K27_TRY(std::uint64_t max_ms, arg_u64(args, k_command, "maxMs"));
  K27_TRY(std::uint64_t no_speech_ms, arg_u64(args, k_command, "noSpeechMs"));
  // Filled by position, and three of the fields share a type, so reordering RecordLimits would
  // swap the times without a compile error.
  return voice::RecordLimits{manual, silence_ms, max_ms, no_speech_ms};
}

struct MonitorArgs {
  std::uint64_t calib_ms;
  float factor;
  std::uint64_t sustain_ms;
  std::uint64_t max_ms;
};

ArgResult<MonitorArgs> monitor_args(const nlohmann::json& args) {
  constexpr std::string_view k_command = "voice_monitor";
  K27_TRY(std::uint64_t calib_ms, arg_u64(args, k_command, "calibMs"));
  K27_TRY(float factor, arg_f32(args, k_command, "factor"));
  K27_TRY(std::uint64_t sustain_ms, arg_u64(args, k_command, "sustainMs"));
  K27_TRY(std::uint64_t max_ms, arg_u64(args, k_command, "maxMs"));
  return MonitorArgs{calib_ms, factor, sustain_ms, max_ms};
}

// One row per command; each names what it runs. Rows that start a capture also reset its stop
// flag at dispatch, before the worker is queued: a stop sent right after the start must end this
// capture, not be wiped out by it.

CommandResult speak_command(VoiceState& state, const nlohmann::json& args) {
  // Parsed outside guarded, so an argument error goes back as its own ArgResult failure before any
  // voice work begins.
  K27_TRY(auto a, speak_args(args));
  return guarded([&]() -> CommandResult {
    K27_TRY_VOID(voice::speak(state, a.base, a.token, a.text));
    // Becomes JSON null: success here carries no value.
    return nullptr;
  });
}

CommandResult listen_command(VoiceState& state, const nlohmann::json& args) {
  K27_TRY(auto limits, listen_args(args));
  return guarded([&]() -> CommandResult {
    // Blocks until the recording loop finishes. It is handed the same flag that
    // stop_listen_command raises, which is how a stop reaches a recording already under way.
    K27_TRY(auto wav, voice::record_blocking(state.listen_stop(), limits));
    return voice::byte_array(wav);
  });
}

// Clears the flag only when the arguments parse. A call with bad arguments starts no recording, so
// it must not wipe out a stop meant for one still running.
void reset_listen_stop(VoiceState& state, const nlohmann::json& args) {
  if (listen_args(args)) state.listen_stop()->store(false);
}

CommandResult monitor_command(VoiceState& state, const nlohmann::json& args) {
  K27_TRY(auto a, monitor_args(args));
  return guarded([&]() -> CommandResult {
    // The order differs from MonitorArgs: factor goes last here. The numeric types convert
    // silently, so a swapped pair could still compile.
    K27_TRY(bool heard, voice::monitor_blocking(state.monitor_stop(), a.calib_ms, a.sustain_ms, a.max_ms, a.factor));
    return heard;
  });
}

// Follows the same rule as the listen reset, on the monitor's own flag, so starting one kind of
// capture does not cancel a stop sent to the other.
void reset_monitor_stop(VoiceState& state, const nlohmann::json& args) {
  if (monitor_args(args)) state.monitor_stop()->store(false);
}

CommandResult stop_play_command(VoiceState& state, const nlohmann::json&) {
  state.stop_playback();
  return nullptr;
}

// With no recording running the flag simply stays raised, and the next valid voice_listen lowers
// it at dispatch.
CommandResult stop_listen_command(VoiceState& state, const nlohmann::json&) {
  state.listen_stop()->store(true);
  return nullptr;
}

CommandResult stop_monitor_command(VoiceState& state, const nlohmann::json&) {
  state.monitor_stop()->store(true);
  return nullptr;
}

}  // namespace

CommandTable voice_commands(VoiceState& state) {
  // std::ref matters because bind_front stores copies of its arguments; with it, each row works on
  // the one shared state. That state must therefore outlive the returned table.
  auto with_state = [&state](auto function) { return std::bind_front(function, std::ref(state)); };
  // The stops are Immediate so that they need not queue behind the very worker they are meant to
  // end. The optional last entry is the reset run at dispatch; voice_speak has none because it
  // relies on the playback generation, not on a flag.
  return {
      {"voice_speak", Execution::Worker, with_state(speak_command)},
      {"voice_listen", Execution::Worker, with_state(listen_command), with_state(reset_listen_stop)},
      {"voice_monitor", Execution::Worker, with_state(monitor_command), with_state(reset_monitor_stop)},
      {"voice_stop_play", Execution::Immediate, with_state(stop_play_command)},
      {"voice_stop_listen", Execution::Immediate, with_state(stop_listen_command)},
      {"voice_stop_monitor", Execution::Immediate, with_state(stop_monitor_command)},
  };
}

}  // namespace k27
