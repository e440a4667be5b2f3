/*
 * Starts the kernel process and checks on it over loopback TCP. ensure_kernel returns at once if
 * the port already accepts; otherwise it spawns the executable found by sidecar_kernel, sends its
 * output to the log under k27_home and polls the port. kernel_diag combines the same lookups with
 * a raw health request and the end of that log. The functions share no state in memory: each call
 * looks at the port and the files afresh.
 */
#include "lib/kernel_sidecar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <glib.h>

#include "lib/glib_ptr.h"

namespace k27 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_health_request = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
// A health reply or a log tail larger than this is not something the report can show anyway.
constexpr std::size_t k_health_reply_cap = 1 << 20;
constexpr std::uintmax_t k_log_read_cap = 1 << 20;

// Owns one descriptor and closes it on scope exit; a negative value means none. Copying is deleted
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Leaves -1 behind, so the destructor does not close a descriptor the caller now owns.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Connects to 127.0.0.1:port, giving up after `timeout`; a connected blocking socket or -1.
int connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    if (errno != EINPROGRESS) return -1;
    // The connection attempt is still running; the socket turns writable when it ends, in success
    // or in failure. A poll result of 0 means the timeout passed first.
    pollfd p{fd.get(), POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also wakes the poll, so only SO_ERROR tells whether the socket is
    // really connected.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
  }
  // Blocking mode is restored for native_health: on a non-blocking socket its recv would fail at
  // once instead of waiting for the receive timeout.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view k_whitespace = " \t\r\n\f\v";
  auto b = s.find_first_not_of(k_whitespace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(k_whitespace);
  return s.substr(b, e - b + 1);
}

std::string os_error_text(int err) { return g_strerror(err); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // C3 A9, cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9. A stray continuation byte
    // matches no lead pattern and is refused.
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // Checked before the inner loop reads ahead; a sequence cut off at the end of the text is
    // invalid.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

fs::path k27_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return fs::path("/tmp/.k27");
  return fs::path(home) / ".k27";
}

std::optional<fs::path> sidecar_kernel(const fs::path& kernel_dir) {
  fs::path dir = kernel_dir;
  if (dir.empty()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    dir = exe.parent_path();
  }
  fs::path candidate = dir / "k27-kernel";
  // Tests existence only: a file that cannot be executed passes here and fails later, at the spawn
  // in ensure_kernel.
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
  return candidate;
}

bool port_reachable(std::uint16_t port, std::chrono::milliseconds timeout) {
  Fd fd(connect_loopback(port, timeout));
  return fd.get() >= 0;
}

// Takes the text between the first blank line and the next one, if there is one: "HTTP/1.0 200
// OK\r\n\r\n ok\n" gives "ok". The status line is not examined, so an error reply with a body
// counts as well.
std::optional<std::string> health_body(std::string_view reply) {
  if (!is_valid_utf8(reply)) return std::nullopt;
  constexpr std::string_view k_blank_line = "\r\n\r\n";
  auto first = reply.find(k_blank_line);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(first + k_blank_line.size());
  auto second = rest.find(k_blank_line);
  if (second != std::string_view::npos) rest = rest.substr(0, second);
  std::string_view body = trim(rest);
  if (body.empty()) return std::nullopt;
  return std::string(body);
}

std::optional<std::string> native_health(std::uint16_t port, const SidecarTimings& timings) {
  Fd fd(connect_loopback(port, timings.health_connect_timeout));
  if (fd.get() < 0) return std::nullopt;
  timeval tv{};
  tv.tv_sec = timings.health_read_timeout.count() / 1000;
  // Splits milliseconds into seconds and microseconds: 500 ms becomes 0 s and 500000 µs.
  tv.tv_usec = (timings.health_read_timeout.count() % 1000) * 1000;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A failed write is ignored: whatever the peer sends back still counts.
  (void)!::send(fd.get(), k_health_request.data(), k_health_request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // Ends when the peer closes, on an error or when one recv times out; whatever arrived before
  // that is still parsed. The timeout applies to each recv, not to the whole reply. The cap is
  // tested before each read, so the reply can pass it by up to 4095 bytes.
  while (reply.size() < k_health_reply_cap) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return health_body(reply);
}

// A final LF does not open an extra empty line: "a\nb\r\nc\n" with a count of 2 gives "b\nc". The
// collected lines are views into `text`; characters are copied only in the final join.
std::string log_tail(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// The end of the log, at most k_log_read_cap bytes, starting on a whole line; empty on failure.
std::string read_log_end(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::streamoff from = size > static_cast<std::streamoff>(k_log_read_cap) ? size - static_cast<std::streamoff>(k_log_read_cap) : 0;
  in.seekg(from);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return {};
  // A window that begins inside the file may cut a line, or even a UTF-8 character, which would
  // make kernel_diag discard the whole tail. Everything through the first LF is dropped; without
  // an LF nothing remains.
  if (from > 0) {
    auto nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return text;
}

// Child setup: its own session, so the kernel outlives the window and the terminal.
void start_new_session(gpointer) { ::setsid(); }

}  // namespace

// True means something accepts on the port, not necessarily a process started here. False means
// the kernel was spawned but the port did not open in time; an error means no kernel was started.
std::expected<bool, std::string> ensure_kernel(std::uint16_t port, const SidecarTimings& timings) {
  if (port_reachable(port, timings.reach_timeout)) return true;

  auto kernel = sidecar_kernel(timings.kernel_dir);
  if (!kernel) return std::unexpected(std::string(k_missing_kernel_message));

  fs::path logs = k27_home() / "logs";
  if (g_mkdir_with_parents(logs.c_str(), 0777) != 0) return std::unexpected(os_error_text(errno));
  // O_APPEND keeps the output of earlier runs and puts each write at the current end of the file.
  Fd out(::open((logs / "kernel.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (out.get() < 0) return std::unexpected(os_error_text(errno));
  // The duplicate shares the same open file, so standard output and standard error land in one
  // log. Both host descriptors close on return, while the child keeps its own copies.
  Fd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (err.get() < 0) return std::unexpected(os_error_text(errno));

  // argv needs a writable char pointer, so the path lives in a named string that outlasts the
  // spawn call.
  std::string exe = kernel->string();
  char* argv[] = {exe.data(), nullptr};
  GErrorPtr error;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib hands the child to init: the host keeps no handle on it.
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL), start_new_session, nullptr,
      -1, out.get(), err.get(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out_ptr(error));
  if (!ok) return std::unexpected(std::string(k_start_failed_prefix) + message_or(error, "error desconocido"));

  // With the default timings the longest wait is 120 × (250 + 400) ms = 78 s; a refused connection
  // fails faster than the 400 ms timeout, so the usual wait is shorter.
  for (int round = 0; round < timings.start_poll_rounds; ++round) {
    std::this_thread::sleep_for(timings.start_poll_interval);
    if (port_reachable(port, timings.reach_timeout)) return true;
  }
  return false;
}

std::expected<std::string, std::string> kernel_token() {
  auto missing = [] { return std::unexpected(std::string(k_missing_token_message)); };
  std::ifstream in(k27_home() / "secrets.json", std::ios::binary);
  if (!in) return missing();
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, which is not an object. An
  // unreadable file, bad JSON and an absent or non-string token thus all give the same message.
  auto doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return missing();
  auto it = doc.find("k27-server-token");
  if (it == doc.end() || !it->is_string()) return missing();
  return it->get<std::string>();
}

// Reports problems as data instead of failing: a kernel or health body that was not found becomes
// null, and an unreadable log becomes an empty string. The health request and the port test are
// separate connections, so an open port can appear beside a null health value.
nlohmann::json kernel_diag(std::uint16_t port, const SidecarTimings& timings) {
  auto kernel = sidecar_kernel(timings.kernel_dir);
  auto health = native_health(port, timings);
  std::string log = read_log_end(k27_home() / "logs" / "kernel.log");
  // By default the JSON library throws when it serializes invalid UTF-8, so such a log is left
  // out; health_body applies the same check to its reply.
  std::string tail = is_valid_utf8(log) ? log_tail(log, 25) : std::string();
  bool open = port_reachable(port, timings.reach_timeout);

  nlohmann::json report = nlohmann::json::object();
  report["bin"] = kernel ? nlohmann::json(kernel->string()) : nlohmann::json(nullptr);
  report["binFound"] = kernel.has_value();
  report["healthFromHost"] = health ? nlohmann::json(*health) : nlohmann::json(nullptr);
  report["logTail"] = tail;
  report["os"] = "linux";
  report["portOpen"] = open;
  return report;
}

}  // namespace k27
