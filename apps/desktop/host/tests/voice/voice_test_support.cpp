#include "voice_test_support.h"

#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace k27::voice_test {

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so afterwards the pattern
  // is the real path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/k27-voice-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

namespace {

// Rises for the life of the process, so each configuration gets a file name of its own.
std::atomic<int> g_config_serial{0};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// With keep_system, ALSA's own alsa.conf loads first and the given file adds to it or overrides
// it. Without it the given file is all ALSA sees, so an empty one leaves no default device.
void point_alsa_at(const std::string& config_path, bool keep_system) {
  std::string value = config_path;
  if (keep_system) value = std::string(snd_config_topdir()) + "/alsa.conf:" + config_path;
  setenv("ALSA_CONFIG_PATH", value.c_str(), 1);
}

}  // namespace

FakeCard::FakeCard(const CardSpec& spec) : m_spec(spec) {
  std::ostringstream conf;
  conf << "pcm_type.fakecard { lib \"" << K27_FAKE_CARD << "\" }\n";
  conf << "pcm.!default {\n  type fakecard\n";
  conf << "  format \"" << spec.format << "\"\n  rate " << spec.rate << "\n  channels " << spec.channels << "\n";
  if (!spec.capture.empty()) conf << "  capture \"" << fixture_path(spec.capture) << "\"\n";
  conf << "  playback \"" << playback_file() << "\"\n";
  conf << "  events \"" << m_dir.file("events.log") << "\"\n";
  // A failure is an errno value and 0 means none, so the line is written only when one is wanted.
  if (spec.fail_open) conf << "  fail_open " << spec.fail_open << "\n";
  if (spec.fail_hw_params) conf << "  fail_hw_params " << spec.fail_hw_params << "\n";
  if (spec.fail_start) conf << "  fail_start " << spec.fail_start << "\n";
  if (spec.broken_constraints) conf << "  broken_constraints true\n";
  // Here 0 is a valid time, so a negative value is what switches the overrun off.
  if (spec.xrun_after_ms >= 0) conf << "  xrun_after_ms " << spec.xrun_after_ms << "\n";
  conf << "}\n";
  const std::string path = m_dir.file("asound-" + std::to_string(g_config_serial++) + ".conf");
  write_text(path, conf.str());
  point_alsa_at(path, true);
}

void FakeCard::use_no_device(const TempDir& dir) {
  const std::string path = dir.file("empty-" + std::to_string(g_config_serial++) + ".conf");
  write_text(path, "");
  point_alsa_at(path, false);
}

std::vector<std::uint8_t> FakeCard::played_bytes() const { return read_bytes(playback_file()); }

// Reads the log afresh on every call, so a test can poll it while the card is running. The first
// word is the event and the last field its time: "start 1200" gives ("start", 1200). Lines without
// a space are skipped.
std::vector<std::pair<std::string, std::int64_t>> FakeCard::events() const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  std::ifstream in(m_dir.file("events.log"));
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string word = line.substr(0, line.find(' '));
    out.emplace_back(word, std::stoll(line.substr(space + 1)));
  }
  return out;
}

std::size_t FakeCard::count(std::string_view event) const {
  const auto all = events();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == event; }));
}

std::optional<std::int64_t> FakeCard::first(std::string_view event) const {
  for (const auto& e : events()) {
    if (e.first == event) return e.second;
  }
  return std::nullopt;
}

std::string fixture_path(std::string_view name) { return std::string(K27_VOICE_FIXTURES) + "/" + std::string(name); }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> fixture_first_channel(std::string_view name, voice::SampleFormat format, unsigned channels) {
  const auto bytes = read_bytes(fixture_path(name));
  // Bytes per frame: float stereo is 4 x 2 = 8. The division below drops an incomplete last frame.
  const std::size_t frame = (format == voice::SampleFormat::Float32 ? 4u : 2u) * channels;
  std::vector<float> out;
  voice::append_first_channel(format, bytes.data(), bytes.size() / frame, channels, out);
  return out;
}

// Accepts only the plain layout: a 16-byte fmt chunk with format 1 (PCM), then data at byte 36 and
// samples from byte 44. The size test comes first, so the fixed offsets after it lie inside the
// buffer.
std::optional<WavInfo> parse_pcm16_wav(const std::vector<std::uint8_t>& b) {
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0 ||
      std::memcmp(b.data() + 12, "fmt ", 4) != 0 || u32(16) != 16 || u16(20) != 1 ||
      std::memcmp(b.data() + 36, "data", 4) != 0) {
    return std::nullopt;
  }
  // Both sizes must match the file exactly: 100 bytes need 92 in the RIFF header and 56 in the
  // data chunk.
  if (u32(4) != b.size() - 8 || u32(40) != b.size() - 44) return std::nullopt;
  WavInfo info;
  info.channels = u16(22);
  info.rate = u32(24);
  info.bits = u16(34);
  for (std::size_t at = 44; at + 1 < b.size(); at += 2) info.samples.push_back(static_cast<std::int16_t>(u16(at)));
  return info;
}

// Cuts the leading samples before resampling, so first counts in the source rate. A value past the
// end is clamped and gives an empty result.
std::vector<std::int16_t> expected_pcm(const std::vector<float>& samples, unsigned rate, std::size_t first) {
  const std::span<const float> kept = std::span<const float>(samples).subspan(std::min(first, samples.size()));
  std::vector<std::int16_t> out;
  for (float s : voice::resample_to_16k(kept, rate)) out.push_back(voice::to_pcm16(s));
  return out;
}

// ---- HTTP server ------------------------------------------------------------------------------

HttpServer::HttpServer(Handler handler) : m_handler(std::move(handler)) {
  m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reports below.
  addr.sin_port = 0;
  if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen_fd, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

// The flag is set before the sockets are shut down, so a woken accept loop sees it and returns.
// The acceptor is joined first because it is what adds to m_threads. The listening socket is
// closed last, when no thread uses it any more.
HttpServer::~HttpServer() {
  m_stopping = true;
  m_cv.notify_all();
  shutdown(m_listen_fd, SHUT_RDWR);
  {
    std::lock_guard lock(m_mutex);
    for (int fd : m_clients) shutdown(fd, SHUT_RDWR);
  }
  m_acceptor.join();
  for (auto& t : m_threads) t.join();
  close(m_listen_fd);
}

std::vector<HttpRequest> HttpServer::requests() {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// Returns after ms milliseconds, or sooner when the server is being destroyed.
void HttpServer::wait_for_shutdown(int ms) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping.load(); });
}

// False also when nothing happened within wait_ms. The one-byte peek leaves unread data in place,
// and a result of 0 means the client has closed its side.
bool HttpServer::peer_closed(int fd, int wait_ms) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, wait_ms) <= 0) return false;
  char c;
  return (p.revents & (POLLRDHUP | POLLHUP)) || recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void HttpServer::send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and end the test
    // process. A partial send goes round again with the rest.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void HttpServer::respond(int fd, int status, std::string_view reason, std::string_view content_type,
                         std::string_view body, std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  // The extra headers must bring their own line ends; the next line adds only the blank line that
  // closes the head.
  head += extra_headers;
  head += "\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

void HttpServer::accept_loop() {
  while (!m_stopping) {
    const int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_stopping) return;
      continue;
    }
    // Held while both lists grow, so the destructor finds the socket if it has to wake this
    // connection.
    std::lock_guard lock(m_mutex);
    m_clients.push_back(fd);
    m_threads.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string data;
  char chunk[8192];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    // Searches everything received so far, so an end of headers split between two reads is still
    // found.
    header_end = data.find("\r\n\r\n");
  }
  if (header_end != std::string::npos) {
    HttpRequest req;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    first >> req.method >> req.target;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names ignore case, so one spelling lets tests look them up directly.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      // A value made only of spaces finds no other character and is erased whole.
      value.erase(0, value.find_first_not_of(' '));
      req.headers[name] = value;
    }
    // The last read may already hold part of the body, after the 4 bytes of the blank line. The
    // loop below fetches what is still missing up to Content-Length.
    req.body = data.substr(header_end + 4);
    const std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < length) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      req.body.append(chunk, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the handler runs, so a test can see a request whose answer is still being
      // held back.
      std::lock_guard lock(m_mutex);
      m_requests.push_back(req);
    }
    m_handler(req, fd, *this);
  }
  {
    // Taken off the list before closing, because the system may reuse the number and the
    // destructor would then shut down some other socket.
    std::lock_guard lock(m_mutex);
    std::erase(m_clients, fd);
  }
  close(fd);
}

}  // namespace k27::voice_test
