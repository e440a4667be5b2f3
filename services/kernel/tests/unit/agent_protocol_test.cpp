// The pure pieces of the agent protocol path: what a tool call is called, what its content shows,
// the protocol log's bounds and redaction, and the file gate's confinement (links included).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "agent/agent_turn.h"
#include "agent/fs_gate.h"
#include "agent/protocol_log.h"
#include "temp_dir.h"

namespace k27 {
namespace {

// The rows follow the order of preference: a name in an agent's own _meta entry wins over the
// kind, a known kind gives a fixed name, the kind "other" falls back to the title, and an empty
// call is "tool".
TEST(AgentProtocol, ToolCallsAreNamedByTheAgentElseByTheirKind) {
  const struct {
    Json call;
    std::string name;
  } rows[] = {
      {{{"kind", "execute"}, {"_meta", {{"k27", {{"tool", "Bash"}}}}}}, "Bash"},
      {{{"kind", "edit"}, {"_meta", {{"someAgent", {{"toolName", "Write"}}}}}}, "Write"},
      {{{"kind", "execute"}, {"title", "ls"}}, "bash"},
      {{{"kind", "read"}}, "fs.read"},
      {{{"kind", "fetch"}}, "net.fetch"},
      {{{"kind", "other"}, {"title", "Deploy"}}, "Deploy"},
      {Json::object(), "tool"},
  };
  for (const auto& r : rows) EXPECT_EQ(tool_name_of(r.call), r.name) << r.call.dump();

  // The text is kept as it is and the diff shows its path without the new text. The image and the
  // bare number add nothing and must not raise an error.
  Json content = Json::array({Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "a\n"}}}},
                              Json{{"type", "diff"}, {"path", "/w/x.py"}, {"newText", "secret body"}},
                              Json{{"type", "content"}, {"content", {{"type", "image"}, {"data", "…"}}}}, Json(7)});
  EXPECT_EQ(content_text(content), "a\n✎ /w/x.py\n");
  EXPECT_EQ(content_text(Json("not a list")), "");
}

TEST(AgentProtocol, LogKeepsTheRecentLinesCutAndRedacted) {
  ProtocolLog log;
  // The two values differ in length on purpose: the long one is expected to be redacted, while
  // "short" stays readable in the log.
  log.set_secrets({"sk-live-123456", "short"});
  for (size_t i = 0; i < ProtocolLog::k_max_entries + 5; ++i) log.add("out", "line " + std::to_string(i));
  log.add("in", "{\"key\":\"sk-live-123456\",\"x\":\"short\"}");
  // A secret that straddles the cut is redacted before the cut, so no part of it is kept.
  std::string long_line(ProtocolLog::k_max_line_chars - 4, 'a');
  // The padding ends four characters before the limit, so a cut made before redaction would leave
  // "sk-l" in the entry.
  log.add("in", long_line + "sk-live-123456");
  Json entries = log.entries();
  ASSERT_EQ(entries.size(), ProtocolLog::k_max_entries);
  EXPECT_EQ(entries[0]["text"], "line 7");
  const Json& secret = entries[entries.size() - 2];
  EXPECT_EQ(secret["text"], "{\"key\":\"[redacted]\",\"x\":\"short\"}");
  const Json& cut = entries.back();
  EXPECT_EQ(cut["text"].get<std::string>().size(), ProtocolLog::k_max_line_chars);
  EXPECT_EQ(cut["text"].get<std::string>().find("sk-"), std::string::npos);
  // The value is above the limit, so it reflects a whole length and not the few characters cut
  // off.
  EXPECT_GT(cut["truncated"].get<size_t>(), ProtocolLog::k_max_line_chars);
}

// check gives an empty string for an allowed path and some text for a refused one; its second
// argument is true for writing.
TEST(AgentProtocol, FileGateConfinesToTheFoldersAndFollowsLinks) {
  test::TempDir root;
  const std::string work = root.path() + "/work", out = root.path() + "/out";
  ASSERT_EQ(system(("mkdir -p '" + work + "/sub' '" + out + "'").c_str()), 0);
  std::ofstream(out + "/secret.txt") << "x";
  // By its text the path through this link lies inside the work folder; only resolving the link
  // shows that it leads out.
  ASSERT_EQ(symlink((out).c_str(), (work + "/escape").c_str()), 0);
  FsGate gate;
  gate.folders = {work};
  gate.forbidden = [](const std::string& p) { return p.find("/.ssh/") != std::string::npos; };

  // The file does not exist yet, so a path about to be created must pass as well.
  EXPECT_EQ(gate.check(work + "/sub/new.txt", true), "");
  EXPECT_EQ(gate.check(work + "/sub/../sub/a.txt", false), "");
  EXPECT_NE(gate.check(work + "/escape/secret.txt", false), "");
  EXPECT_NE(gate.check(work + "/../out/secret.txt", false), "");
  EXPECT_NE(gate.check("relative.txt", false), "");
  EXPECT_NE(gate.check(work + "/.ssh/id_rsa", true), "");

  // The switches widen access step by step: open_read admits reads outside the folders but no
  // writes, and full_trust admits those writes too. The forbidden paths stay refused throughout.
  gate.open_read = true;
  EXPECT_EQ(gate.check(out + "/secret.txt", false), "");
  EXPECT_NE(gate.check(out + "/secret.txt", true), "");
  gate.full_trust = true;
  EXPECT_EQ(gate.check(out + "/secret.txt", true), "");
  EXPECT_NE(gate.check(work + "/.ssh/id_rsa", false), "") << "the red line holds under full trust";

  std::ofstream(work + "/lines.txt") << "one\ntwo\nthree\nfour\n";
  std::string error;
  auto part = gate.read(Json{{"path", work + "/lines.txt"}, {"line", 2}, {"limit", 2}}, error);
  ASSERT_TRUE(part) << error;
  EXPECT_EQ((*part)["content"], "two\nthree\n");
}

}  // namespace
}  // namespace k27
