// The updater's verification without GTK: keys and signatures made at test time by Debian's
// minisign, then the file, the signature, the trusted comment and the version rules checked as
// the updater checks a download.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "update/minisign.h"
#include "update/release.h"
#include "update/updater.h"

namespace k27::update {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Runs minisign with these arguments; its exit status.
int minisign(const std::vector<std::string>& args) {
  std::string cmd = "minisign";
  // Quoting keeps spaces and tabs in paths and comments within one argument. An argument that
  // itself holds a single quote would break the command.
  for (const auto& a : args) cmd += " '" + a + "'";
  // Empty standard input means that a question from minisign cannot leave the test waiting.
  cmd += " >/dev/null 2>&1 </dev/null";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code; -1 stands for a run that did not exit
  // normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One minisign key pair in files named after the signer, so two signers can share a folder. The
// keys are made without a password, which lets signing run unattended.
class Signer {
 public:
  explicit Signer(const fs::path& dir, const std::string& name) : m_pub(dir / (name + ".pub")), m_sec(dir / (name + ".key")) {
    EXPECT_EQ(minisign({"-G", "-W", "-f", "-p", m_pub.string(), "-s", m_sec.string()}), 0);
  }
  std::string public_file() const { return read_all(m_pub); }
  // Signs `file` with this trusted comment; `legacy` signs the file itself instead of its hash.
  std::string sign(const fs::path& file, const std::string& comment, bool legacy = false) const {
    // The signature goes beside the file as .minisig. Signing the same file again writes to the
    // same path, so the text is read back and returned at once.
    std::vector<std::string> args = {"-S", "-s", m_sec.string(), "-m", file.string(), "-x", file.string() + ".minisig", "-t", comment};
    if (legacy) args.push_back("-l");
    EXPECT_EQ(minisign(args), 0);
    return read_all(file.string() + ".minisig");
  }

 private:
  fs::path m_pub, m_sec;
};

std::string base64_of(const std::string& text) {
  // The libsodium length macro counts the terminating NUL, which the resize below drops: three
  // input bytes need 5 here and leave 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class UpdateVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v minisign >/dev/null 2>&1"), 0) << "minisign is missing: sudo ./scripts/setup installs it";
    // sodium_init returns 1 when the library is already initialised, which is the normal case from
    // the second test on, so only negative values are failures.
    ASSERT_GE(sodium_init(), 0);
    ours = std::make_unique<Signer>(dir.path(), "ours");
    theirs = std::make_unique<Signer>(dir.path(), "theirs");
    package = dir.path() / "KeloCode-linux.deb";
    write_all(package, "!<arch>\nnot really a package, but bytes all the same\n");
    // The key goes in as base64 of the whole key file, the same form that the update flow tests
    // put in their settings.
    auto k = parse_public_key(base64_of(ours->public_file()));
    ASSERT_TRUE(k) << k.error();
    key = *k;
  }

  // Only the version and the signature vary. The address is a filler, because these tests pass the
  // downloaded bytes in directly.
  Release release(const std::string& version, const std::string& signature) const {
    return {version, "http://127.0.0.1/KeloCode-linux.deb", signature, "", ""};
  }

  test::TempDir dir;
  std::unique_ptr<Signer> ours, theirs;
  fs::path package;
  PublicKey key;
};

// Crosses both signing modes with both ways of carrying the signature, plain text and base64 of
// it, so four combinations have to be accepted.
TEST_F(UpdateVerification, AcceptsOurSignedReleaseHashedOrNotAndAsTheManifestWrapsIt) {
  const auto data = bytes(read_all(package));
  for (bool legacy : {false, true}) {
    std::string sig = ours->sign(package, "timestamp:1766000000\tfile:KeloCode-linux.deb version:0.16.0", legacy);
    for (const std::string& carried : {sig, base64_of(sig)}) {
      auto ok = accept_download(key, release("0.16.0", carried), "0.15.0", data);
      EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
  }
  // The key in every form the build settings may hold it.
  const std::string file = ours->public_file();
  // A public key file is a comment line followed by the key line; this keeps only the second.
  const std::string line = file.substr(file.find('\n') + 1);
  for (const std::string& form : {file, line}) {
    auto k = parse_public_key(form);
    ASSERT_TRUE(k) << k.error();
    // Compares the key bytes, since a form that merely parses could still yield a different key.
    EXPECT_EQ(k->key, key.key);
  }
}

// Each case breaks one thing and expects the message for that very thing, so a refusal for another
// reason does not pass.
TEST_F(UpdateVerification, RefusesTamperedForeignAndUnboundDownloads) {
  const std::string sig = ours->sign(package, "version:0.16.0");
  const std::string foreign = theirs->sign(package, "version:0.16.0");

  auto tampered = bytes(read_all(package));
  // Flips one bit of the last byte, leaving the length as it was.
  tampered.back() ^= 1;
  EXPECT_EQ(accept_download(key, release("0.16.0", sig), "0.15.0", tampered).error(), "the update's signature does not match the file");
  EXPECT_EQ(accept_download(key, release("0.16.0", foreign), "0.15.0", bytes(read_all(package))).error(),
            "the update was signed with another key");

  // A trusted comment edited after signing: the file still matches, the global signature does not.
  std::string edited = sig;
  // The 14 characters are exactly the old version text, so nothing else in the signature file
  // moves. The feed below also says 0.99.0, which leaves the signature over the comment as the
  // only thing that can refuse it.
  edited.replace(edited.find("version:0.16.0"), 14, "version:0.99.0");
  EXPECT_EQ(accept_download(key, release("0.99.0", edited), "0.15.0", bytes(read_all(package))).error(),
            "the update's trusted comment is not signed");

  // An empty signature, one with the right outline but too little in it, and text that is not
  // base64 must all come back as errors.
  for (const std::string& junk : {std::string(), std::string("untrusted comment: x\nAAAA\n"), std::string("%%%")})
    EXPECT_FALSE(accept_download(key, release("0.16.0", junk), "0.15.0", bytes(read_all(package))));
  // Having the two-line shape of a key file is not enough to be taken as a key.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nbm90IGEga2V5\n"));
}

// The version is bound twice: the signed comment has to name the version that the feed announces,
// and that version has to be newer than the running one. Every row is correctly signed by our key,
// so only these rules decide.
TEST_F(UpdateVerification, TheSignedVersionMustBeTheFeedsAndNewer) {
  const auto data = bytes(read_all(package));
  struct Row {
    std::string comment, feed_version, running;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {"timestamp:1 file:KeloCode-linux.deb", "0.16.0", "0.15.0", "the update's signature does not name its version"},
      {"version:0.15.2", "0.16.0", "0.15.0", "the update's signature is for version 0.15.2, not 0.16.0"},  // an older release served as new
      {"version:0.14.0", "0.14.0", "0.15.0", "version 0.14.0 is not newer than 0.15.0"},                    // a downgrade
      {"version:0.15.0", "0.15.0", "0.15.0", "version 0.15.0 is not newer than 0.15.0"},                    // a replay of what runs
      {"myversion:0.16.0 version:0.16.0", "0.16.0", "0.15.0", ""},
      {"version:1.0.0-beta", "1.0.0-beta", "0.15.0", ""},
      {"version:1.0.0-beta", "1.0.0-beta", "1.0.0", "version 1.0.0-beta is not newer than 1.0.0"},
  };
  for (const auto& r : rows) {
    // Signs anew for each row, because the version under test lives in the signed comment and not
    // in the package bytes.
    auto result = accept_download(key, release(r.feed_version, ours->sign(package, r.comment)), r.running, data);
    // Accepted downloads are mapped to an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(result ? "" : result.error(), r.error) << r.comment;
  }
}

// 0.15.10 is above 0.15.9, which a comparison as text would get wrong. A missing third part still
// compares, a fourth part and a suffix such as -beta add nothing, and an empty candidate is not
// newer.
TEST(UpdateVersions, ComparesTheFirstThreePartsAsNumbers) {
  struct Row {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Row rows[] = {{"0.16", "0.15.0", true},      {"0.15.0", "0.15.0", false},    {"0.15.0.1", "0.15.0", false},
                      {"1.0.0-beta", "0.15.0", true}, {"1.0.0-beta", "1.0.0", false}, {"0.15.10", "0.15.9", true},
                      {"", "0.15.0", false},          {"0.14.9", "0.15.0", false}};
  for (const auto& r : rows) EXPECT_EQ(is_newer(r.candidate, r.current), r.newer) << r.candidate << " vs " << r.current;
}

TEST(UpdateFeed, PicksThisPlatformsEntryOfANewerRelease) {
  const auto keys = platform_keys("linux", "x86_64", "deb");
  // The more specific key comes first, and that order decides which entry wins when a feed has
  // both.
  EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  // The plain entry is listed before the deb one, so taking the first match in the feed's own
  // order would give s1 instead of s2.
  const std::string feed = R"({"version":"0.16.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{
      "linux-x86_64":{"url":"http://h/plain.deb","signature":"s1"},
      "linux-x86_64-deb":{"url":"http://h/KeloCode-linux.deb","signature":"s2"},
      "windows-x86_64":{"url":"http://h/KeloCode-win.exe","signature":"s3"}}})";
  auto found = newer_release(feed, keys, "0.15.0");
  // The result has two layers: the outer one is missing on an error, the inner one when the feed
  // is fine but offers nothing newer.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->url, "http://h/KeloCode-linux.deb");
  EXPECT_EQ((*found)->signature, "s2");
  EXPECT_EQ((*found)->pub_date, "2026-12-01T00:00:00Z");

  // Being up to date is a success with an empty inner value, not an error.
  auto same = newer_release(feed, keys, "0.16.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  const auto arm = platform_keys("linux", "aarch64", "deb");
  EXPECT_EQ(newer_release(feed, arm, "0.15.0").error(), "the update feed has no release for this system");
  EXPECT_EQ(newer_release("<html>", keys, "0.15.0").error(), "the update feed is not JSON");
  EXPECT_EQ(newer_release(R"({"platforms":{}})", keys, "0.15.0").error(), "the update feed names no version");
  // The entry matches the platform but has no signature. This checks the outer layer, so it must
  // be an error and not merely "no update".
  EXPECT_FALSE(newer_release(R"({"version":"0.16.0","platforms":{"linux-x86_64":{"url":"x"}}})", keys, "0.15.0"));
}

// A tiny HTTP server on loopback: each path answers a fixed status and body; one request per
// connection.
class FeedServer {
 public:
  // Started in the constructor body, when the members declared after the socket, such as the mutex
  // and the routes, already exist for the thread to use.
  FeedServer() { m_thread = std::thread([this] { serve(); }); }
  ~FeedServer() {
    // Shutdown wakes a blocked accept, and the thread is joined before the descriptor is closed
    // because it still uses it until then.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // A second call for a path replaces its answer. The lock allows this while the server runs,
  // which the tests rely on to publish one release after another.
  void route(const std::string& path, int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = {status, std::move(body)};
  }
  // Returns a copy taken under the lock, in the order in which the requests arrived.
  std::vector<std::string> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  uint16_t m_port = 0;  // set while m_fd is made, so declared before it
  // Members are initialised in declaration order. If the port came after this one, its own
  // initialiser would set it back to 0 once the lambda had stored the number.
  int m_fd = [this] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return fd;
  }();

  void serve() {
    while (!m_stop) {
      int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers, or until the client closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Skips the four characters of "GET " and stops at the next space, so "GET
      // /updates/latest.json HTTP/1.1" gives /updates/latest.json.
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      int status = 404;
      std::string body = "not found";
      {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(path);
        // Copies the answer out while the lock is held, so that sending it does not block route or
        // seen. Unknown paths keep the 404 set above.
        if (auto it = m_routes.find(path); it != m_routes.end()) std::tie(status, body) = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      (void)!::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      (void)!::send(c, body.data(), body.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::mutex m_mutex;
  std::map<std::string, std::pair<int, std::string>> m_routes;
  std::vector<std::string> m_seen;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Runs the updater end to end against the local server: fetch the feed, download the package,
// verify it and hand it over. The base fixture supplies the keys and the package.
class UpdateFlow : public UpdateVerification {
 protected:
  void SetUp() override {
    // Has to come first, because the settings below take the public key from the signer that it
    // creates.
    UpdateVerification::SetUp();
    settings.endpoint = server.base() + "/updates/latest.json";
    settings.public_key = base64_of(ours->public_file());
    settings.current = "0.15.0";
    settings.arch = "x86_64";
    settings.package_kind = "deb";
    settings.download_dir = (dir.path() / "downloads").string();
    // With this set, the installing step records the package path in a file, which is how the
    // tests see whether it was reached.
    settings.dryrun_file = (dir.path() / "installed.txt").string();
  }

  // Publishes a release: the feed, and the package with the signature `signer` made for `signed_as`.
  void publish(const std::string& version, const Signer& signer, const std::string& signed_as, const std::string& served) {
    // The signature covers the package on disk, while `served` is what the server sends. Keeping
    // them apart lets a test serve different bytes under a genuine signature.
    const std::string sig = signer.sign(package, "timestamp:1 file:KeloCode-linux.deb version:" + signed_as);
    json feed = {{"version", version}, {"notes", "mejoras"}, {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms", {{"linux-x86_64-deb", {{"url", server.base() + "/updates/KeloCode-linux.deb"}, {"signature", base64_of(sig)}}}}}};
    server.route("/updates/latest.json", 200, feed.dump());
    server.route("/updates/KeloCode-linux.deb", 200, served);
  }

  std::expected<std::string, std::string> check_and_install() {
    auto found = find_update(settings);
    // The prefix tells a refusal while looking for an update from one while installing it, whose
    // message is passed on unchanged.
    if (!found) return std::unexpected("check: " + found.error());
    if (!*found) return std::unexpected("check: no update");
    return install_update(settings, **found);
  }

  // An absent file reads as empty, meaning that nothing has been handed to the installer.
  std::string installed() { return fs::exists(settings.dryrun_file) ? read_all(settings.dryrun_file) : ""; }

  using json = nlohmann::json;
  FeedServer server;
  UpdaterSettings settings;
};

// Checks the handover, the downloaded bytes and the requests made, so a success that skipped a
// step would show.
TEST_F(UpdateFlow, AValidReleaseIsDownloadedVerifiedAndHandedToTheInstaller) {
  const std::string bytes_on_disk = read_all(package);
  publish("0.16.0", *ours, "0.16.0", bytes_on_disk);
  auto path = check_and_install();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(installed(), *path + "\n");
  EXPECT_EQ(read_all(*path), bytes_on_disk);
  // Readable and writable by the owner only. The mask restricts the comparison to the ordinary
  // permission bits.
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Exactly two requests, the feed first and then the package, so nothing is fetched twice.
  EXPECT_EQ(server.seen(), (std::vector<std::string>{"/updates/latest.json", "/updates/KeloCode-linux.deb"}));
}

// The first three rows are offered as newer and are refused at the install step. The last two end
// earlier, at the check, because the feed's version is not above the running 0.15.0.
TEST_F(UpdateFlow, TamperedForeignReplayedAndDowngradedReleasesAreRefusedAndNothingIsInstalled) {
  const std::string good = read_all(package);
  struct Row {
    const char* name;
    std::string feed_version;
    bool foreign;
    std::string signed_as;
    std::string served;
    std::string error;
  };
  const Row rows[] = {
      {"tampered", "0.16.0", false, "0.16.0", good + "x", "the update's signature does not match the file"},
      {"foreign key", "0.16.0", true, "0.16.0", good, "the update was signed with another key"},
      {"replay of an older signed release", "0.16.0", false, "0.15.5", good, "the update's signature is for version 0.15.5, not 0.16.0"},
      {"downgrade", "0.14.0", false, "0.14.0", good, "check: no update"},
      {"same version", "0.15.0", false, "0.15.0", good, "check: no update"},
  };
  for (const auto& r : rows) {
    publish(r.feed_version, r.foreign ? *theirs : *ours, r.signed_as, r.served);
    auto result = check_and_install();
    EXPECT_EQ(result ? "installed" : result.error(), r.error) << r.name;
  }
  // Checked once after the loop, which covers every row, since a handover in any of them would
  // have left the file behind.
  EXPECT_EQ(installed(), "");
}

TEST_F(UpdateFlow, AMissingFeedAnUnsupportedInstallationAndBetaVersions) {
  // Nothing has been published yet, so the server answers the feed request with its default 404.
  EXPECT_EQ(find_update(settings).error(), "the update server answered 404");

  publish("1.0.0-beta", *ours, "1.0.0-beta", read_all(package));
  auto beta = check_and_install();
  EXPECT_TRUE(beta) << beta.error();
  // Only the numbers count, so 1.0.0-beta is newer than 0.15.0 but not newer than a running 1.0.0.
  settings.current = "1.0.0";
  EXPECT_EQ(check_and_install().error(), "check: no update");

  settings.package_kind = "";
  EXPECT_EQ(find_update(settings).error(), "this installation cannot be updated in place");
  // Restored so that the address is the only thing left to object to. A file: address is refused
  // for its scheme and is not opened.
  settings.package_kind = "deb";
  settings.endpoint = "file:///etc/passwd";
  EXPECT_EQ(find_update(settings).error(), "the update address is not a web address");
}

}  // namespace
}  // namespace k27::update
