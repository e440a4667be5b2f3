/*
 * Posts one sentence as JSON to the kernel and gathers the WAV answer in memory, blocking the
 * calling worker thread until it ends. The asynchronous steps run on a private main context and
 * share one FetchRun: on_sent checks the status, then read_next and on_read take turns until the
 * body ends, fails or grows too big. A stop and the deadline both cancel the same GCancellable,
 * and timed_out tells them apart afterwards. Teardown runs in a fixed order while the private
 * context is still the thread default, and only then is the outcome turned into audio, an abort or
 * an error.
 */
#include "voice/tts_fetch.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "lib/glib_ptr.h"
#include "lib/try.h"
#include "voice/wav.h"

namespace k27::voice {

namespace {

// One request driven on a private main context, so that the stop, the overall limit and the
// I/O all meet on the worker thread that waits for it.
struct FetchRun {
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  GObjectPtr<GInputStream> stream;
  std::size_t max_body = 0;
  std::vector<std::uint8_t> body;
  GErrorPtr send_error;
  GErrorPtr read_error;
  // Set only by the deadline. Without it a timeout would look like a stop, which counts as a quiet
  // success.
  bool timed_out = false;
  bool too_big = false;
  // Set on each path that starts no further operation, so when the wait loop ends no read or send
  // still holds a pointer to this struct.
  bool done = false;
};

void read_next(FetchRun* run);

// Null bytes mean the read failed or was cancelled, and read_error then holds the reason.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, out_ptr(run->read_error)));
  if (!bytes) {
    run->done = true;
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
  // A zero-length read is how GInputStream reports the end of the stream, so this is the normal
  // finish.
  if (size == 0) {
    run->done = true;
    return;
  }
  // Checked before the append, so the body never grows past the limit. A body of exactly max_body
  // passes: with a cap of 100, 60 + 40 is kept and 60 + 41 is refused.
  if (run->body.size() + size > run->max_body) {
    run->too_big = true;
    run->done = true;
    return;
  }
  run->body.insert(run->body.end(), chunk, chunk + size);
  read_next(run);
}

// One read is outstanding at a time. The callback comes from a later turn of the main context, so
// a long body does not deepen the stack.
void read_next(FetchRun* run) {
  g_input_stream_read_bytes_async(run->stream.get(), 64 * 1024, G_PRIORITY_DEFAULT, run->cancellable, on_read, run);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  run->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, out_ptr(run->send_error)));
  if (!run->stream) {
    run->done = true;
    return;
  }
  const guint status = soup_message_get_status(run->message);
  // The body of a refused request is not read; the caller's error is built from the status alone.
  if (status < 200 || status > 299) {
    run->done = true;
    return;
  }
  read_next(run);
}

// Does not set done itself: the cancelled send or read still completes through its callback, which
// ends the loop.
gboolean on_deadline(gpointer data) {
  auto* run = static_cast<FetchRun*>(data);
  run->timed_out = true;
  g_cancellable_cancel(run->cancellable);
  return G_SOURCE_REMOVE;
}

bool is_cancel(const GErrorPtr& e) { return e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Control characters, line breaks above all, could end the header line and begin another. The
// unsigned char matters: with a signed char, bytes from 0x80 up would be negative and fail the
// first test.
bool header_safe(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Only trailing slashes go and a path prefix stays, so a base ending in "/api//" yields
// "/api/voice/tts?format=wav". A base of nothing but slashes becomes empty and fails to parse for
// lack of a scheme.
std::expected<std::string, std::string> tts_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  GUriPtr uri(g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  const std::string scheme = g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "";
  const bool has_host = g_uri_get_host(uri.get()) && *g_uri_get_host(uri.get());
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(std::string("tts: la URL del kernel debe ser http o https"));
  }
  if (!has_host) return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  return base + "/voice/tts?format=wav";
}

std::expected<TtsAudio, std::string> fetch_tts_wav(const std::string& base, const std::string& token,
                                                   const std::string& text, std::uint64_t generation,
                                                   FetchAborts& aborts, const FetchLimits& limits) {
  K27_TRY(const std::string url, tts_url(base));
  // Never echo the token, not even in this error.
  if (!header_safe(token)) return std::unexpected(std::string("tts: el token tiene caracteres no válidos"));

  GMainContextPtr context(g_main_context_new());
  // Asynchronous calls deliver their callbacks to the context that is the thread default when they
  // start, so this comes before the session exists. Each return below must pop it first.
  g_main_context_push_thread_default(context.get());

  FetchRun run;
  run.max_body = limits.max_body;
  // No proxy: the kernel is on this machine, and its token must not travel anywhere else.
  GObjectPtr<SoupSession> session(SOUP_SESSION(
      g_object_new(SOUP_TYPE_SESSION, "timeout", static_cast<guint>(limits.io_timeout.count()), "proxy-resolver",
                   nullptr, "max-conns", 2, nullptr)));
  GObjectPtr<SoupMessage> message(soup_message_new(SOUP_METHOD_POST, url.c_str()));
  if (!message) {
    g_main_context_pop_thread_default(context.get());
    return std::unexpected(std::string("tts: la URL del kernel no es válida"));
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  run.session = session.get();
  run.message = message.get();
  run.cancellable = cancellable.get();

  // A redirect comes back as a plain 3xx status and fails the 2xx check, so the token is not sent
  // on to another address.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "authorization",
                               ("Bearer " + token).c_str());
  // Invalid UTF-8 in the text becomes the replacement character. The default handler would throw
  // here, with the private context still pushed.
  const std::string json =
      nlohmann::json{{"text", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GBytesPtr body(g_bytes_new(json.data(), json.size()));
  soup_message_set_request_body_from_bytes(message.get(), "application/json", body.get());

  // The handler owns its own reference, so the cancellable stays valid for as long as any copy of
  // the handler lives.
  std::shared_ptr<GCancellable> abort_handle(GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable.get()))));
  const auto ticket = aborts.enlist(generation, [abort_handle] { g_cancellable_cancel(abort_handle.get()); });

  // Attached to the private context, so it fires inside the wait loop below and touches run on
  // this same thread.
  GSourcePtr deadline(g_timeout_source_new(static_cast<guint>(limits.total.count())));
  g_source_set_callback(deadline.get(), on_deadline, &run, nullptr);
  g_source_attach(deadline.get(), context.get());

  soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent, &run);
  while (!run.done) g_main_context_iteration(context.get(), TRUE);

  // The source holds a pointer to run, which lives on this stack, so it must be gone before the
  // function returns. Destroying it after it has fired does no harm.
  g_source_destroy(deadline.get());
  aborts.release(ticket);
  // Read after the release, so a stop that came just as the body finished still counts as an
  // abort. If the deadline fired too, the timeout wins.
  const bool aborted = g_cancellable_is_cancelled(cancellable.get()) && !run.timed_out;
  // Taken now because the message is dropped two lines down.
  const guint status = soup_message_get_status(message.get());
  run.stream.reset();
  message.reset();
  session.reset();
  // Let the session's closing callbacks run on this context before it goes away.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());

  // Abort and timeout are tested first because a cancelled request also leaves an error behind,
  // and possibly no status at all, which the later checks would report as a server failure.
  if (aborted) return TtsAudio{{}, true};
  if (run.timed_out) {
    return std::unexpected("tts: el kernel no entregó el audio en " + std::to_string(limits.total.count()) + " ms");
  }
  if (run.send_error && !is_cancel(run.send_error)) return std::unexpected("tts: " + std::string(run.send_error->message));
  if (status < 200 || status > 299) {
    return std::unexpected("tts: el kernel respondió " + std::to_string(status) + " " + soup_status_get_phrase(status));
  }
  // The default limit of 32u << 20 is a whole multiple and reads "32 MiB"; a limit of 1000 reads
  // "1000 bytes".
  if (run.too_big) {
    constexpr std::size_t k_mib = std::size_t{1} << 20;
    const std::string cap = limits.max_body % k_mib == 0 ? std::to_string(limits.max_body / k_mib) + " MiB"
                                                       : std::to_string(limits.max_body) + " bytes";
    return std::unexpected("tts: la respuesta supera " + cap);
  }
  // A body cut short is dropped whole, so half a sentence is not returned as audio.
  if (run.read_error) return std::unexpected(std::string(run.read_error->message));

  TtsAudio audio;
  audio.wav = std::move(run.body);
  repair_wav_sizes(audio.wav);
  return audio;
}

}  // namespace k27::voice
