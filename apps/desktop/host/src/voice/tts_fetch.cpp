#include "voice/tts_fetch.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "voice/wav.h"

namespace k27::voice {

namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// One request driven on a private main context, so that the stop, the overall limit and the
// I/O all meet on the worker thread that waits for it.
struct FetchRun {
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  GObjectPtr<GInputStream> stream;
  std::size_t max_body = 0;
  std::vector<std::uint8_t> body;
  ErrorPtr send_error;
  ErrorPtr read_error;
  bool timed_out = false;
  bool too_big = false;
  bool done = false;
};

void read_next(FetchRun* run);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    run->read_error.reset(error);
    run->done = true;
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    run->done = true;
    return;
  }
  if (run->body.size() + size > run->max_body) {
    g_bytes_unref(bytes);
    run->too_big = true;
    run->done = true;
    return;
  }
  run->body.insert(run->body.end(), chunk, chunk + size);
  g_bytes_unref(bytes);
  read_next(run);
}

void read_next(FetchRun* run) {
  g_input_stream_read_bytes_async(run->stream.get(), 64 * 1024, G_PRIORITY_DEFAULT, run->cancellable, on_read, run);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!stream) {
    run->send_error.reset(error);
    run->done = true;
    return;
  }
  run->stream.reset(stream);
  const guint status = soup_message_get_status(run->message);
  if (status < 200 || status > 299) {
    run->done = true;
    return;
  }
  read_next(run);
}

gboolean on_deadline(gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  run->timed_out = true;
  g_cancellable_cancel(run->cancellable);
  return G_SOURCE_REMOVE;
}

bool is_cancel(const ErrorPtr& e) { return e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED); }

bool header_safe(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> tts_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  GUri* uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const bool has_host = g_uri_get_host(uri) && *g_uri_get_host(uri);
  g_uri_unref(uri);
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(std::string("tts: la URL del kernel debe ser http o https"));
  }
  if (!has_host) return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  return base + "/voice/tts?format=wav";
}

std::expected<TtsAudio, std::string> fetch_tts_wav(const std::string& base, const std::string& token,
                                                   const std::string& text, std::uint64_t generation,
                                                   FetchAborts& aborts, const FetchLimits& limits) {
  auto url = tts_url(base);
  if (!url) return std::unexpected(url.error());
  // Never echo the token, not even in this error.
  if (!header_safe(token)) return std::unexpected(std::string("tts: el token tiene caracteres no válidos"));

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);

  FetchRun run;
  run.max_body = limits.max_body;
  // No proxy: the kernel is on this machine, and its token must not travel anywhere else.
  GObjectPtr<SoupSession> session(SOUP_SESSION(
      g_object_new(SOUP_TYPE_SESSION, "timeout", static_cast<guint>(limits.io_timeout.count()), "proxy-resolver",
                   nullptr, "max-conns", 2, nullptr)));
  GObjectPtr<SoupMessage> message(soup_message_new(SOUP_METHOD_POST, url->c_str()));
  if (!message) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  run.session = session.get();
  run.message = message.get();
  run.cancellable = cancellable.get();

  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "authorization",
                               ("Bearer " + token).c_str());
  const std::string json =
      nlohmann::json{{"text", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GBytes* body = g_bytes_new(json.data(), json.size());
  soup_message_set_request_body_from_bytes(message.get(), "application/json", body);
  g_bytes_unref(body);

  std::shared_ptr<GCancellable> abort_handle(G_CANCELLABLE(g_object_ref(cancellable.get())),
                                             [](GCancellable* c) { g_object_unref(c); });
  const auto ticket = aborts.enlist(generation, [abort_handle] { g_cancellable_cancel(abort_handle.get()); });

  GSource* deadline = g_timeout_source_new(static_cast<guint>(limits.total.count()));
  g_source_set_callback(deadline, on_deadline, &run, nullptr);
  g_source_attach(deadline, context);

  soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent, &run);
  while (!run.done) g_main_context_iteration(context, TRUE);

  g_source_destroy(deadline);
  g_source_unref(deadline);
  aborts.release(ticket);
  const bool aborted = g_cancellable_is_cancelled(cancellable.get()) && !run.timed_out;
  const guint status = soup_message_get_status(message.get());
  run.stream.reset();
  message.reset();
  session.reset();
  // Let the session's closing callbacks run on this context before it goes away.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (aborted) return TtsAudio{{}, true};
  if (run.timed_out) {
    return std::unexpected("tts: el kernel no entregó el audio en " + std::to_string(limits.total.count()) + " ms");
  }
  if (run.send_error && !is_cancel(run.send_error)) return std::unexpected("tts: " + std::string(run.send_error->message));
  if (status < 200 || status > 299) {
    return std::unexpected("tts: el kernel respondió " + std::to_string(status) + " " + soup_status_get_phrase(status));
  }
  if (run.too_big) {
    const std::size_t mib = std::size_t{1} << 20;
    const std::string cap = limits.max_body % mib == 0 ? std::to_string(limits.max_body / mib) + " MiB"
                                                       : std::to_string(limits.max_body) + " bytes";
    return std::unexpected("tts: la respuesta supera " + cap);
  }
  if (run.read_error) return std::unexpected(std::string(run.read_error->message));

  TtsAudio audio;
  audio.wav = std::move(run.body);
  repair_wav_sizes(audio.wav);
  return audio;
}

}  // namespace k27::voice
