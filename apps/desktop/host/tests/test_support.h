// Small helpers for host tests: temporary folders, environment overrides, loopback listeners.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace k27::test {

// Owns a new, uniquely named folder and deletes it with its contents when the scope ends.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "k27-test-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Sets a variable, or unsets it when given no value, until the scope ends. The environment belongs
// to the whole process, so no other thread should be reading it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// A listener on 127.0.0.1 with an ephemeral port; answers each connection with `reply` (when
// given) after reading the request, then closes it. Stops in its destructor.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::optional<std::string> reply = std::nullopt) : m_reply(std::move(reply)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 16);
    // The port was bound as 0, which lets the system choose a free one; getsockname reads back
    // which.
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // With no reply there is no thread and no accept. Clients still connect, because the system
    // completes handshakes for a listening socket, but they hear nothing.
    if (m_reply) m_thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The order matters: shutdown wakes the thread blocked in accept, join waits for it to leave,
    // and only then is the descriptor closed, so it cannot be reused under the thread.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  std::uint16_t port() const { return m_port; }
  // Stays 0 without a reply, since only the serving thread counts.
  int connections() const { return m_connections; }

 private:
  void serve() {
    while (!m_stop) {
      int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      ++m_connections;
      char buf[1024];
      (void)!::recv(c, buf, sizeof buf, 0);
      (void)!::send(c, m_reply->data(), m_reply->size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::optional<std::string> m_reply;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

// A port on which nothing listens (bound, then released).
inline std::uint16_t closed_port() {
  LoopbackServer probe;
  std::uint16_t port = probe.port();
  return port;
}

}  // namespace k27::test
