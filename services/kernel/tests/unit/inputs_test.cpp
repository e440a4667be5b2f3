// Readers of outside input: the command line, test scripts, turn inputs, config changes,
// names of files and variables, and what the request log keeps.
#include <gtest/gtest.h>

#include "agent/demo_agent.h"
#include "agent/script.h"
#include "attachments.h"
#include "cli_args.h"
#include "config.h"
#include "connections.h"
#include "control.h"
#include "sessions.h"
#include "temp_dir.h"

namespace k27 {
namespace {

// An absent port stays unset, which keeps it distinct from an explicit 0. Both the spaced form and
// the one with an equals sign are read.
TEST(CommandLine, Parsing) {
  std::string e;
  auto none = parse_cli({}, e);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->port);
  auto both = parse_cli({"--port", "0", "--control-port=4700"}, e);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->port, 0);
  EXPECT_EQ(both->control_port, 4700);
  // 65536 is one above the highest TCP port, and a bare number is not taken as a port.
  for (auto bad : std::vector<std::vector<std::string>>{{"--port"}, {"--port", "-1"}, {"--port", "65536"}, {"-x"}, {"4618"}}) {
    EXPECT_FALSE(parse_cli(bad, e)) << bad[0];
    EXPECT_FALSE(e.empty());
  }
}

TEST(Script, StepsAndTheirErrors) {
  std::string e;
  auto ok = parse_script(Json::parse(R"([
    {"delta":"a"}, {"sleepMs":5}, {"tool":{"name":"Bash","input":{"command":"ls"},"output":["x"],"ok":false}},
    {"approval":{"tool":"Write"}}, {"messageCompleted":true}, {"completed":{"costUsd":0.5,"tokens":{"in":1,"out":2}}},
    {"failed":"boom"}, {"delta":"b","when":"denied"}])"), e);
  ASSERT_TRUE(ok) << e;
  ASSERT_EQ(ok->size(), 8u);
  EXPECT_EQ((*ok)[2].ok, false);
  EXPECT_FALSE((*ok)[2].call_id.empty()) << "a call id is made up when absent";
  // No risk was given in this step, so the tool's name stands in for it.
  EXPECT_EQ((*ok)[3].risk, "Write");
  EXPECT_EQ((*ok)[5].cost_usd, 0.5);
  EXPECT_EQ((*ok)[7].when, Step::When::Denied);

  // Each entry breaks one rule: the script is an array, delta is a string, a sleep is not
  // negative, a tool has a name and string output, a step has a known key, and a condition is a
  // known word.
  for (const char* bad : {R"({"delta":"a"})", R"([{"delta":1}])", R"([{"sleepMs":-1}])", R"([{"tool":{}}])",
                          R"([{"tool":{"name":"x","output":[1]}}])", R"([{}])", R"([{"unknown":1}])",
                          R"([{"delta":"a","when":"later"}])"}) {
    EXPECT_FALSE(parse_script(Json::parse(bad), e)) << bad;
  }
}

// Missing fields are filled with defaults, while a field of the wrong type fails the whole input
// and its name is put in the second argument.
TEST(TurnInput, DefaultsAndChecks) {
  std::string bad;
  auto in = read_turn_input(Json{{"text", "hola"}}, bad);
  ASSERT_TRUE(in);
  EXPECT_EQ((*in)["origin"], "api");
  EXPECT_EQ((*in)["batch"], false);
  EXPECT_EQ((*in)["attachments"], Json::array());
  // The extra pair of braces makes attachments an array that holds one object.
  auto with = read_turn_input(Json{{"text", "x"}, {"attachments", {{{"path", "/p"}, {"name", "n"}, {"size", 3}}}}}, bad);
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)["attachments"][0]["size"], 3);
  EXPECT_FALSE(read_turn_input(Json{{"text", "x"}, {"batch", "yes"}}, bad));
  EXPECT_EQ(bad, "batch");
}

TEST(Config, ChangesAreAllOrNothing) {
  test::TempDir dir;
  ConfigStore c(dir.path() + "/config.json");
  std::string e;
  ASSERT_TRUE(c.load(e));
  // The language is valid but the timeout of 0 is not, so neither is applied and the language
  // stays "es".
  auto change = c.apply(Json{{"lang", "en"}, {"turnTimeoutSec", 0}}, ConfigSource::Application);
  EXPECT_FALSE(change.ok);
  EXPECT_EQ(change.error_field, "turnTimeoutSec");
  EXPECT_EQ(c.lang(), "es");
  EXPECT_TRUE(c.apply(Json{{"budget", {{"maxTurnsPerDay", 3}}}}, ConfigSource::Application).ok);
  EXPECT_EQ(c.max_turns_per_day(), 3);
  // Null removes a cap, which leaves the number of turns unlimited rather than zero.
  EXPECT_TRUE(c.apply(Json{{"budget", {{"maxTurnsPerDay", nullptr}}}}, ConfigSource::Application).ok);
  EXPECT_FALSE(c.max_turns_per_day());
  // The same installers value is refused when it comes from the application and accepted when it
  // comes from the file, so the source decides and not the content.
  EXPECT_FALSE(c.apply(Json{{"installers", {{"claude", {"sh"}}}}}, ConfigSource::Application).ok);
  EXPECT_TRUE(c.apply(Json{{"installers", {{"claude", {"sh"}}}}}, ConfigSource::File).ok);
  EXPECT_EQ(c.installer_for("claude"), Json({"sh"}));

  // A second store on the same path shows that an accepted change reached the disk without a
  // separate save call.
  ConfigStore reread(dir.path() + "/config.json");
  ASSERT_TRUE(reread.load(e));
  EXPECT_EQ(reread.installer_for("claude"), Json({"sh"}));
}

// Only the last part of a path is kept, with either slash as separator, and control characters
// such as a newline are dropped. When no usable name remains, "archivo" takes its place.
TEST(Names, AttachmentDisplayNames) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {{"notas.txt", "notas.txt"}, {"../../etc/passwd", "passwd"}, {"a\\b\\c.png", "c.png"},
                      {"", "archivo"},           {"..", "archivo"},             {"bad\nname", "badname"}};
  for (const auto& r : rows) EXPECT_EQ(display_name(r.in), r.out) << r.in;
}

// An empty result means the name is accepted. Forbidden names are well formed but reserved, such
// as the one that steers the dynamic loader; invalid ones break the syntax of a variable name.
TEST(Names, EnvironmentVariables) {
  EXPECT_EQ(check_env_name("GITHUB_TOKEN"), "");
  EXPECT_EQ(check_env_name("_PRIVATE"), "");
  EXPECT_EQ(check_env_name("LD_LIBRARY_PATH"), "forbidden_env_name");
  EXPECT_EQ(check_env_name("K27_ANYTHING"), "forbidden_env_name");
  EXPECT_EQ(check_env_name("9LIVES"), "invalid_env_name");
  EXPECT_EQ(check_env_name("with space"), "invalid_env_name");
}

TEST(RequestLog, SecretsAreRedacted) {
  Json body = {{"engine", "claude"}, {"apiKey", "sk-1"}, {"values", {{"A", "1"}}}, {"code", "K27-X"}, {"label", "x"}};
  Json out = redact_secrets(body);
  EXPECT_EQ(out["engine"], "claude");
  EXPECT_EQ(out["label"], "x");
  EXPECT_EQ(out["apiKey"], "[redacted]");
  // Inside values the key stays readable and only what it holds is replaced.
  EXPECT_EQ(out["values"]["A"], "[redacted]");
  EXPECT_EQ(out["code"], "[redacted]");
}

TEST(DemoAgent, PiecesNeverSplitACharacter) {
  const std::string text = "ñandú en acción — ✓ " + std::string(50, 'x');
  std::string joined;
  for (const auto& p : stream_pieces(text, 3)) {
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so masking with
    // 0xC0 gives 0x80. A piece that began with the second byte of "ñ", 0xB1, would fail here.
    EXPECT_NE(static_cast<unsigned char>(p[0]) & 0xC0, 0x80) << "piece starts inside a character";
    joined += p;
  }
  // Joining the pieces has to give back the exact bytes, so nothing may be dropped or repeated at
  // a cut.
  EXPECT_EQ(joined, text);
  EXPECT_EQ(shell_tool_name("codex"), "commandExecution");
}

}  // namespace
}  // namespace k27
