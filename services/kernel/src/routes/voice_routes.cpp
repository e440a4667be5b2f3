// /voice: the speech-service key, offline speech synthesis and the test recogniser.
#include <cstdio>
#include <regex>

#include "routes/routes.h"
#include "voice_speech.h"

namespace k27 {

namespace {

constexpr const char* k_voice_key_secret = "fish-audio-key";
constexpr size_t k_max_speech_text = 4000;           // characters of one request to speak
constexpr size_t k_max_speech_body = 64 * 1024;      // its JSON body
constexpr size_t k_max_recording = 16u << 20;       // a WAV to transcribe (≈ 8 min at 16 kHz)

// Keys are opaque to the kernel; this only keeps obvious garbage (and anything that could smuggle
// markup or line breaks into a header later) out of the secrets file.
bool key_shape_ok(const std::string& key) {
  static const std::regex shape("^[A-Za-z0-9_\\-]{16,200}$");
  return std::regex_match(key, shape);
}

// The language of a request: its query parameter when given (only from the fixed list), else the
// kernel's configured language.
std::optional<std::string> request_language(const Request& req, const char* name, Kernel& k, bool& bad) {
  bad = false;
  if (auto given = req.query_value(name)) {
    if (!speech_language(*given)) {
      bad = true;
      return std::nullopt;
    }
    return *given;
  }
  const std::string configured = k.lang();
  return speech_language(configured) ? configured : "es";
}

}  // namespace

void register_voice_routes(Router& r, Kernel& k) {
  r.add("GET", "/voice/status", [&k](const Request&) {
    return HttpResponse::ok(Json{{"ready", k.secrets.get(k_voice_key_secret).has_value()}});
  });

  r.add("POST", "/voice/key", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      if (!body.contains("key") || !body["key"].is_string()) return Outcome::invalid("key");
      const std::string key = body["key"].get<std::string>();
      if (!key_shape_ok(key)) return Outcome::invalid("key");
      if (!k.secrets.set(k_voice_key_secret, key)) return Outcome::fail(500, "internal_error");
      return Outcome::of(Json{{"ok", true}});
    });
  }, k_max_speech_body);

  r.add_async("POST", "/voice/tts", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    bool bad = false;
    const auto lang = request_language(req, "lang", k, bad);
    if (bad) return ex->reply(k.fail(400, "invalid_field", {{"field", "lang"}}));
    // The kernel's own default format is WAV, so no format and "wav" are the same answer.
    if (auto format = req.query_value("format"); format && *format != "wav") {
      return ex->reply(k.fail(400, "invalid_field", {{"field", "format"}}));
    }
    auto body = req.json();
    if (!body) return ex->reply(k.fail(400, "bad_json"));
    if (!body->is_object() || !body->contains("text") || !(*body)["text"].is_string()) {
      return ex->reply(k.fail(400, "invalid_field", {{"field", "text"}}));
    }
    const std::string text = (*body)["text"].get<std::string>();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos || g_utf8_strlen(text.c_str(), -1) > static_cast<glong>(k_max_speech_text)) {
      return ex->reply(k.fail(400, "invalid_field", {{"field", "text"}}));
    }

    auto started = std::make_shared<bool>(false);
    auto job = synthesise(*lang, text,
                          SpeechCallbacks{
                              [ex, started](std::string_view chunk) {
                                // finished(), not done(): a started stream counts as answered.
                                if (ex->finished()) return;
                                if (!*started) {
                                  // Streamed as espeak-ng writes it: the header carries placeholder sizes.
                                  ex->begin_stream(200, "audio/wav", {{"Cache-Control", "no-store"}});
                                  *started = true;
                                }
                                ex->write(chunk);
                              },
                              [ex, started, &k](std::optional<std::string> error) {
                                if (ex->finished()) return;
                                if (error) std::fprintf(stderr, "[voice] tts: %s\n", error->c_str());
                                if (*started) return ex->end_stream();
                                ex->reply(k.fail(500, "tts_failed"));
                              }});
    ex->on_finished([job] { cancel(job); });
  }, k_max_speech_body);

  r.add_async("POST", "/voice/transcribe", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    bool bad = false;
    const auto lang = request_language(req, "language", k, bad);
    if (bad) return ex->reply(k.fail(400, "invalid_field", {{"field", "language"}}));
    const auto data = wav_data_bytes(req.body);
    if (!data) return ex->reply(k.fail(400, "invalid_field", {{"field", "audio"}}));
    if (*data == 0) return ex->reply(HttpResponse::ok(Json{{"text", ""}}));
    transcribe(req.body, *lang, k.home.path("voice"), [ex, &k](Transcript heard) {
      if (ex->done()) return;
      if (heard.ok) return ex->reply(HttpResponse::ok(Json{{"text", heard.text}}));
      std::fprintf(stderr, "[voice] stt: %s\n", heard.error.c_str());
      if (heard.unreadable) return ex->reply(k.fail(400, "invalid_field", {{"field", "audio"}}));
      ex->reply(k.fail(500, "stt_failed"));
    });
  }, k_max_recording);
}

}  // namespace k27
