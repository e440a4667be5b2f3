#include "voice/voice_commands.h"

#include <exception>

#include "lib/args.h"
#include "voice/recorder.h"
#include "voice/tts_fetch.h"

namespace k27 {

namespace voice {

std::expected<void, std::string> speak(VoiceState& state, const std::string& base, const std::string& token,
                                       const std::string& text) {
  // Read first: a stop sent while the kernel is still synthesising cancels this sentence too.
  const std::uint64_t generation = state.playback_generation();
  auto sender = state.audio_sender();
  if (!sender) return std::unexpected(std::string("el hilo de audio no está disponible"));

  const auto aborts = state.fetch_aborts();
  auto fetched = fetch_tts_wav(base, token, text, generation, *aborts);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->aborted) return {};
  if (fetched->wav.empty()) return std::unexpected(std::string("el TTS devolvió audio vacío"));

  auto channel = std::make_shared<ReplyChannel>();
  if (!sender->send(PlayJob{std::move(fetched->wav), generation, ReplySender(channel)})) {
    return std::unexpected(std::string("el hilo de audio no está disponible"));
  }
  auto answer = channel->wait();
  if (!answer) return std::unexpected(std::string("el hilo de audio terminó inesperadamente"));
  if (*answer) return std::unexpected(**answer);
  return {};
}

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
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("la tarea de voz terminó de forma anormal"));
  }
}

ArgResult<voice::RecordLimits> listen_args(const nlohmann::json& args) {
  constexpr std::string_view cmd = "voice_listen";
  auto manual = arg_bool(args, cmd, "manual");
  if (!manual) return std::unexpected(manual.error());
  auto silence = arg_u64(args, cmd, "silenceMs");
  if (!silence) return std::unexpected(silence.error());
  auto max = arg_u64(args, cmd, "maxMs");
  if (!max) return std::unexpected(max.error());
  auto no_speech = arg_u64(args, cmd, "noSpeechMs");
  if (!no_speech) return std::unexpected(no_speech.error());
  return voice::RecordLimits{*manual, *silence, *max, *no_speech};
}

struct MonitorArgs {
  std::uint64_t calib_ms;
  float factor;
  std::uint64_t sustain_ms;
  std::uint64_t max_ms;
};

ArgResult<MonitorArgs> monitor_args(const nlohmann::json& args) {
  constexpr std::string_view cmd = "voice_monitor";
  auto calib = arg_u64(args, cmd, "calibMs");
  if (!calib) return std::unexpected(calib.error());
  auto factor = arg_f32(args, cmd, "factor");
  if (!factor) return std::unexpected(factor.error());
  auto sustain = arg_u64(args, cmd, "sustainMs");
  if (!sustain) return std::unexpected(sustain.error());
  auto max = arg_u64(args, cmd, "maxMs");
  if (!max) return std::unexpected(max.error());
  return MonitorArgs{*calib, *factor, *sustain, *max};
}

}  // namespace

CommandTable voice_commands(VoiceState& state) {
  CommandTable table;

  table.push_back({"voice_speak", Execution::Worker, [&state](const nlohmann::json& args) -> CommandResult {
                     constexpr std::string_view cmd = "voice_speak";
                     auto base = arg_string(args, cmd, "base");
                     if (!base) return std::unexpected(base.error());
                     auto token = arg_string(args, cmd, "token");
                     if (!token) return std::unexpected(token.error());
                     auto text = arg_string(args, cmd, "text");
                     if (!text) return std::unexpected(text.error());
                     return guarded([&]() -> CommandResult {
                       auto spoken = voice::speak(state, *base, *token, *text);
                       if (!spoken) return std::unexpected(spoken.error());
                       return nullptr;
                     });
                   }});

  table.push_back({"voice_listen", Execution::Worker,
                   [&state](const nlohmann::json& args) -> CommandResult {
                     auto limits = listen_args(args);
                     if (!limits) return std::unexpected(limits.error());
                     return guarded([&]() -> CommandResult {
                       auto wav = voice::record_blocking(state.listen_stop(), *limits);
                       if (!wav) return std::unexpected(wav.error());
                       return voice::byte_array(*wav);
                     });
                   },
                   // Reset here, before the worker is queued: a stop sent right after the start
                   // must end this recording, not be wiped out by it.
                   [&state](const nlohmann::json& args) {
                     if (listen_args(args)) state.listen_stop()->store(false);
                   }});

  table.push_back({"voice_monitor", Execution::Worker,
                   [&state](const nlohmann::json& args) -> CommandResult {
                     auto a = monitor_args(args);
                     if (!a) return std::unexpected(a.error());
                     return guarded([&]() -> CommandResult {
                       auto heard =
                           voice::monitor_blocking(state.monitor_stop(), a->calib_ms, a->sustain_ms, a->max_ms, a->factor);
                       if (!heard) return std::unexpected(heard.error());
                       return *heard;
                     });
                   },
                   [&state](const nlohmann::json& args) {
                     if (monitor_args(args)) state.monitor_stop()->store(false);
                   }});

  table.push_back({"voice_stop_play", Execution::Immediate, [&state](const nlohmann::json&) -> CommandResult {
                     state.stop_playback();
                     return nullptr;
                   }});

  table.push_back({"voice_stop_listen", Execution::Immediate, [&state](const nlohmann::json&) -> CommandResult {
                     state.listen_stop()->store(true);
                     return nullptr;
                   }});

  table.push_back({"voice_stop_monitor", Execution::Immediate, [&state](const nlohmann::json&) -> CommandResult {
                     state.monitor_stop()->store(true);
                     return nullptr;
                   }});

  return table;
}

}  // namespace k27
