// Test support for the voice code: the test sound card chosen as ALSA's default device, its event
// log, the fixtures, and a real HTTP server on loopback standing in for the kernel's speech.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "voice/voice_activity.h"

namespace k27::voice_test {

std::int64_t monotonic_ns();

// A fresh directory under TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

 private:
  std::string m_path;
};

struct CardSpec {
  std::string format = "S16_LE";
  unsigned rate = 48000;
  unsigned channels = 1;
  std::string capture;  // fixture file name (in the fixture directory), or empty for silence
  int fail_open = 0;
  int fail_hw_params = 0;
  int fail_start = 0;
  bool broken_constraints = false;
  int xrun_after_ms = -1;
};

// Makes the test card ALSA's default device for this process, with its playback file and event
// log in a private directory. Each instance writes a new configuration file, which alsa-lib
// rereads on the next open.
class FakeCard {
 public:
  explicit FakeCard(const CardSpec& spec);
  // No default device at all.
  static void use_no_device(const TempDir& dir);

  std::string playback_file() const { return m_dir.file("played.raw"); }
  std::vector<std::uint8_t> played_bytes() const;
  // (event, monotonic ns) in order: open, params, start, stop, xrun, close.
  std::vector<std::pair<std::string, std::int64_t>> events() const;
  std::size_t count(std::string_view event) const;
  std::optional<std::int64_t> first(std::string_view event) const;
  const CardSpec& spec() const { return m_spec; }

 private:
  TempDir m_dir;
  CardSpec m_spec;
};

std::string fixture_path(std::string_view name);
std::vector<std::uint8_t> read_bytes(const std::string& path);
// The first channel of a raw fixture, as the capture code converts it.
std::vector<float> fixture_first_channel(std::string_view name, voice::SampleFormat format, unsigned channels);

struct WavInfo {
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::vector<std::int16_t> samples;
};
// Parses the canonical 44-byte header layout the recorder must produce; empty when it is not.
std::optional<WavInfo> parse_pcm16_wav(const std::vector<std::uint8_t>& bytes);

// What the recorder must return for `samples` captured at `rate`, kept from `first`: the same
// resampling and conversion, computed offline.
std::vector<std::int16_t> expected_pcm(const std::vector<float>& samples, unsigned rate, std::size_t first);

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port; every connection gets its own
// thread and the handler writes the raw response itself, so it can also stall or drip.
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, int fd, HttpServer&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::vector<HttpRequest> requests();
  // For handlers that stall: returns when the server is shutting down or after `ms`.
  void wait_for_shutdown(int ms);
  // True once the client has closed its end of `fd`.
  static bool peer_closed(int fd, int wait_ms);

  static void send_all(int fd, std::string_view data);
  static void respond(int fd, int status, std::string_view reason, std::string_view content_type,
                      std::string_view body, std::string_view extra_headers = {});

 private:
  void accept_loop();
  void serve(int fd);

  Handler m_handler;
  int m_listen_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<HttpRequest> m_requests;
  std::vector<int> m_clients;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};

}  // namespace k27::voice_test
