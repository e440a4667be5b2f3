// The updater's verification without GTK: keys and signatures made at test time by Debian's
// minisign, then the file, the signature, the trusted comment and the version rules checked as
// the updater checks a download.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "test_support.h"
#include "update/minisign.h"
#include "update/release.h"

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
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>&1 </dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Signer {
 public:
  explicit Signer(const fs::path& dir, const std::string& name) : m_pub(dir / (name + ".pub")), m_sec(dir / (name + ".key")) {
    EXPECT_EQ(minisign({"-G", "-W", "-f", "-p", m_pub.string(), "-s", m_sec.string()}), 0);
  }
  std::string public_file() const { return read_all(m_pub); }
  // Signs `file` with this trusted comment; `legacy` signs the file itself instead of its hash.
  std::string sign(const fs::path& file, const std::string& comment, bool legacy = false) const {
    std::vector<std::string> args = {"-S", "-s", m_sec.string(), "-m", file.string(), "-x", file.string() + ".minisig", "-t", comment};
    if (legacy) args.push_back("-l");
    EXPECT_EQ(minisign(args), 0);
    return read_all(file.string() + ".minisig");
  }

 private:
  fs::path m_pub, m_sec;
};

std::string base64_of(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class UpdateVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v minisign >/dev/null 2>&1"), 0) << "minisign is missing: sudo ./scripts/setup installs it";
    ASSERT_GE(sodium_init(), 0);
    ours = std::make_unique<Signer>(dir.path(), "ours");
    theirs = std::make_unique<Signer>(dir.path(), "theirs");
    package = dir.path() / "KeloCode-linux.deb";
    write_all(package, "!<arch>\nnot really a package, but bytes all the same\n");
    auto k = parse_public_key(base64_of(ours->public_file()));
    ASSERT_TRUE(k) << k.error();
    key = *k;
  }

  Release release(const std::string& version, const std::string& signature) const {
    return {version, "http://127.0.0.1/KeloCode-linux.deb", signature, "", ""};
  }

  test::TempDir dir;
  std::unique_ptr<Signer> ours, theirs;
  fs::path package;
  PublicKey key;
};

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
  const std::string line = file.substr(file.find('\n') + 1);
  for (const std::string& form : {file, line}) {
    auto k = parse_public_key(form);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->key, key.key);
  }
}

TEST_F(UpdateVerification, RefusesTamperedForeignAndUnboundDownloads) {
  const std::string sig = ours->sign(package, "version:0.16.0");
  const std::string foreign = theirs->sign(package, "version:0.16.0");

  auto tampered = bytes(read_all(package));
  tampered.back() ^= 1;
  EXPECT_EQ(accept_download(key, release("0.16.0", sig), "0.15.0", tampered).error(), "the update's signature does not match the file");
  EXPECT_EQ(accept_download(key, release("0.16.0", foreign), "0.15.0", bytes(read_all(package))).error(),
            "the update was signed with another key");

  // A trusted comment edited after signing: the file still matches, the global signature does not.
  std::string edited = sig;
  edited.replace(edited.find("version:0.16.0"), 14, "version:0.99.0");
  EXPECT_EQ(accept_download(key, release("0.99.0", edited), "0.15.0", bytes(read_all(package))).error(),
            "the update's trusted comment is not signed");

  for (const std::string& junk : {std::string(), std::string("untrusted comment: x\nAAAA\n"), std::string("%%%")})
    EXPECT_FALSE(accept_download(key, release("0.16.0", junk), "0.15.0", bytes(read_all(package))));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nbm90IGEga2V5\n"));
}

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
    auto result = accept_download(key, release(r.feed_version, ours->sign(package, r.comment)), r.running, data);
    EXPECT_EQ(result ? "" : result.error(), r.error) << r.comment;
  }
}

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
  EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  const std::string feed = R"({"version":"0.16.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{
      "linux-x86_64":{"url":"http://h/plain.deb","signature":"s1"},
      "linux-x86_64-deb":{"url":"http://h/KeloCode-linux.deb","signature":"s2"},
      "windows-x86_64":{"url":"http://h/KeloCode-win.exe","signature":"s3"}}})";
  auto found = newer_release(feed, keys, "0.15.0");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->url, "http://h/KeloCode-linux.deb");
  EXPECT_EQ((*found)->signature, "s2");
  EXPECT_EQ((*found)->pub_date, "2026-12-01T00:00:00Z");

  auto same = newer_release(feed, keys, "0.16.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  const auto arm = platform_keys("linux", "aarch64", "deb");
  EXPECT_EQ(newer_release(feed, arm, "0.15.0").error(), "the update feed has no release for this system");
  EXPECT_EQ(newer_release("<html>", keys, "0.15.0").error(), "the update feed is not JSON");
  EXPECT_EQ(newer_release(R"({"platforms":{}})", keys, "0.15.0").error(), "the update feed names no version");
  EXPECT_FALSE(newer_release(R"({"version":"0.16.0","platforms":{"linux-x86_64":{"url":"x"}}})", keys, "0.15.0"));
}

}  // namespace
}  // namespace k27::update
