/*
 * Exercises finding, starting and probing the kernel process against real sockets, files and a
 * fixture executable. Each test that touches kernel files points HOME at a temporary folder and
 * passes a kernel folder of its own, so the user's own files are not involved. Loopback listeners
 * stand in for a running kernel, and a port just released stands for a stopped one. The start
 * tests copy the fixture in under the kernel's file name and steer it through environment
 * variables.
 */
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kernel_sidecar.h"
#include "test_support.h"

using namespace k27;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, because the tests write into a .k27 tree that does not exist
// yet in a new temporary home.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The default of 120 rounds at 50 ms allows about 6 seconds of polling; a test that expects the
// port to stay closed passes fewer rounds to finish sooner.
SidecarTimings fast_timings(const fs::path& kernel_dir, int rounds = 120) {
  SidecarTimings t;
  t.start_poll_interval = 50ms;
  t.start_poll_rounds = rounds;
  t.kernel_dir = kernel_dir;
  return t;
}

}  // namespace

// An unset, an empty and a non-UTF-8 HOME all lead to the same folder under /tmp.
TEST(KernelHome, FollowsHomeAndFallsBackToTmp) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"set", "/home/ana", "/home/ana/.k27"},
      {"unset", std::nullopt, "/tmp/.k27"},
      {"empty", "", "/tmp/.k27"},
      {"not utf-8", std::string("/home/\xff\xfe"), "/tmp/.k27"},
  };
  for (const auto& c : cases) {
    // Lives for one row only, so HOME is back to its former value before the next row sets it.
    test::ScopedEnv env("HOME", c.home);
    EXPECT_EQ(k27_home(), c.expected) << c.name;
  }
}

// The status code plays no part: a 404 with text yields its text. Surrounding white space is
// trimmed, and a body that is then empty or is not UTF-8 counts as none.
TEST(HealthProbe, ReadsTheBodyOfAnyReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"ok json", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"uptimeSec\":12}\n", "{\"uptimeSec\":12}"},
      {"404 with text", "HTTP/1.0 404 Not Found\r\n\r\n  nope  \r\n", "nope"},
      {"headers only", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", std::nullopt},
      {"blank body", "HTTP/1.0 200 OK\r\n\r\n \r\n\t", std::nullopt},
      {"no blank line", "HTTP/1.0 200 OK\r\n", std::nullopt},
      {"second blank line ends the body", "HTTP/1.0 200 OK\r\n\r\nfirst\r\n\r\nsecond", "first"},
      {"not utf-8", "HTTP/1.0 200 OK\r\n\r\n\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(health_body(c.reply), c.body) << c.name;
    test::LoopbackServer server(c.reply);
    // Sends the same reply through a real connection, so the socket path has to agree with the
    // parser on every row.
    EXPECT_EQ(native_health(server.port()), c.body) << c.name << " (over the socket)";
  }
}

TEST(HealthProbe, SilentAndClosedPortsGiveNothing) {
  // Here the connection itself is refused, unlike the mute server below, where it succeeds and
  // only the read fails.
  EXPECT_EQ(native_health(test::closed_port()), std::nullopt);
  // Accepts but never answers: the read times out and there is no body.
  test::LoopbackServer mute;
  SidecarTimings t;
  // Shortened so that waiting for the silent server does not hold up the run.
  t.health_read_timeout = 100ms;
  EXPECT_EQ(native_health(mute.port(), t), std::nullopt);
}

TEST(LogTail, KeepsTheLastLinesWithoutCarriageReturns) {
  EXPECT_EQ(log_tail("a\nb\nc\n", 25), "a\nb\nc");
  EXPECT_EQ(log_tail("a\r\nb\r\nc", 25), "a\nb\nc");
  EXPECT_EQ(log_tail("", 25), "");
  std::string many;
  for (int i = 1; i <= 30; ++i) many += "line " + std::to_string(i) + "\n";
  std::string tail = log_tail(many, 25);
  // Of 30 lines the last 25 are kept, so 6 is the first one left.
  EXPECT_TRUE(tail.starts_with("line 6\n")) << tail;
  EXPECT_TRUE(tail.ends_with("line 30")) << tail;
}

// Every kind of failure, from a missing file to a number in place of the string, ends in the same
// message. An empty string is still a string and is returned as the token.
TEST(KernelToken, ReadsOnlyAStringToken) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  fs::path secrets = home.path() / ".k27" / "secrets.json";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, std::nullopt},
      {"string", R"({"k27-server-token":"abc123","other":1})", "abc123"},
      {"empty string", R"({"k27-server-token":""})", ""},
      {"number", R"({"k27-server-token":12345})", std::nullopt},
      {"missing key", R"({"token":"x"})", std::nullopt},
      {"malformed", R"({"k27-server-token":"abc)", std::nullopt},
      {"not an object", R"(["k27-server-token"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears what the previous row wrote, without which the rows that expect no file would read an
    // old one.
    fs::remove(secrets);
    if (c.file) write_file(secrets, *c.file);
    auto token = kernel_token();
    if (c.token) {
      ASSERT_TRUE(token.has_value()) << c.name;
      EXPECT_EQ(*token, *c.token) << c.name;
    } else {
      ASSERT_FALSE(token.has_value()) << c.name;
      EXPECT_EQ(token.error(), k_missing_token_message) << c.name;
    }
  }
}

// The listener never answers, so an accepted connection alone is enough. The kernel folder is
// empty, which means an attempt to start one would have failed.
TEST(EnsureKernel, AnythingListeningCountsAsTheKernel) {
  test::TempDir home, empty_dir;
  test::ScopedEnv env("HOME", home.path().string());
  test::LoopbackServer unrelated;
  auto up = ensure_kernel(unrelated.port(), fast_timings(empty_dir.path()));
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_TRUE(*up);
  // The log folder is the trace that a start would leave in this home.
  EXPECT_FALSE(fs::exists(home.path() / ".k27" / "logs")) << "nothing may be started";
}

TEST(EnsureKernel, MissingExecutableWithClosedPort) {
  test::TempDir home, empty_dir;
  test::ScopedEnv env("HOME", home.path().string());
  auto up = ensure_kernel(test::closed_port(), fast_timings(empty_dir.path()));
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error(), k_missing_kernel_message);
}

// Follows a whole start: the fixture is launched, opens the port and writes to the log, and the
// diagnosis then has to report that same running process.
TEST(EnsureKernel, StartsTheKernelDetachedWithItsOutputInTheLog) {
  test::TempDir home, app_dir;
  test::ScopedEnv env("HOME", home.path().string());
  fs::copy_file(K27_FIXTURE_KERNEL, app_dir.path() / "k27-kernel");
  std::uint16_t port = test::closed_port();
  test::ScopedEnv port_env("K27_FIXTURE_PORTS", std::to_string(port));
  test::ScopedEnv life_env("K27_FIXTURE_LIFETIME_MS", "20000");
  // Text from before the start, which shows below that the log is appended to and not truncated.
  write_file(home.path() / ".k27" / "logs" / "kernel.log", "earlier run\n");

  auto up = ensure_kernel(port, fast_timings(app_dir.path()));
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_TRUE(*up);

  // Output lands in the log, appended after what was there, from a child in its own session
  // with stdin on the null device.
  std::string log;
  // The port can be open before the child's output is in the file, so this polls for up to 100
  // times 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && log.find("stderr line") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = read_file(home.path() / ".k27" / "logs" / "kernel.log");
  }
  EXPECT_TRUE(log.starts_with("earlier run\n")) << log;
  EXPECT_NE(log.find("own_session=1 stdin_devnull=1"), std::string::npos) << log;
  EXPECT_NE(log.find("fixture kernel stderr line"), std::string::npos) << log;

  auto report = kernel_diag(port, fast_timings(app_dir.path()));
  EXPECT_EQ(report["binFound"], true);
  EXPECT_EQ(report["bin"], (app_dir.path() / "k27-kernel").string());
  EXPECT_EQ(report["portOpen"], true);
  EXPECT_EQ(report["healthFromHost"], "{\"uptimeSec\":3,\"fixture\":true}");
  EXPECT_NE(report["logTail"].get<std::string>().find("fixture kernel stderr line"), std::string::npos);

  // ensure_kernel returns only whether the port opened, so the process to stop is found through
  // the pid that the fixture prints.
  std::smatch pid;
  ASSERT_TRUE(std::regex_search(log, pid, std::regex("pid=(\\d+)")));
  ::kill(std::stoi(pid[1]), SIGTERM);
}

// A start that succeeds without the port opening is a value of false, not an error. Four rounds of
// 50 ms keep the wait near 200 ms.
TEST(EnsureKernel, StartedKernelThatNeverOpensThePortGivesFalse) {
  test::TempDir home, app_dir;
  test::ScopedEnv env("HOME", home.path().string());
  fs::copy_file(K27_FIXTURE_KERNEL, app_dir.path() / "k27-kernel");
  test::ScopedEnv quiet("K27_FIXTURE_NO_LISTEN", "1");
  test::ScopedEnv life_env("K27_FIXTURE_LIFETIME_MS", "1000");
  auto up = ensure_kernel(test::closed_port(), fast_timings(app_dir.path(), 4));
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_FALSE(*up);
}

// The file exists but has no execute permission, so the failure comes from starting it and carries
// a different message from that of a missing executable.
TEST(EnsureKernel, UnstartableKernelReportsTheReason) {
  test::TempDir home, app_dir;
  test::ScopedEnv env("HOME", home.path().string());
  write_file(app_dir.path() / "k27-kernel", "not a program");
  ::chmod((app_dir.path() / "k27-kernel").c_str(), 0644);
  auto up = ensure_kernel(test::closed_port(), fast_timings(app_dir.path(), 2));
  ASSERT_FALSE(up.has_value());
  EXPECT_TRUE(up.error().starts_with(k_start_failed_prefix)) << up.error();
}

TEST(KernelDiag, ReportsAbsenceWithoutFailing) {
  test::TempDir home, empty_dir;
  test::ScopedEnv env("HOME", home.path().string());
  auto report = kernel_diag(test::closed_port(), fast_timings(empty_dir.path()));
  // Comparing the whole text also fixes the set of fields. The order is stable because
  // nlohmann::json keeps object keys sorted by default.
  EXPECT_EQ(report.dump(),
            R"({"bin":null,"binFound":false,"healthFromHost":null,"logTail":"","os":"linux","portOpen":false})");

  // A log that is not UTF-8 gives an empty tail; CRLF line ends are dropped.
  write_file(home.path() / ".k27" / "logs" / "kernel.log", "ok\n\xff\xfe\n");
  EXPECT_EQ(kernel_diag(test::closed_port(), fast_timings(empty_dir.path()))["logTail"], "");
  write_file(home.path() / ".k27" / "logs" / "kernel.log", "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(kernel_diag(test::closed_port(), fast_timings(empty_dir.path()))["logTail"], "one\ntwo\nthree");
}
