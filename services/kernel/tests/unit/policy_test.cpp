/*
 * Checks how a policy turns a tool call into allow, ask or deny, and how policy documents are
 * validated and kept. A test loads a PolicyStore from a path in a temporary directory, applies a
 * document with a preset and workspaces, and then asks for decisions or reads the document back.
 * Applying returns an empty string on success and the name of the offending field otherwise. The
 * mapping of tool names to common ones is checked separately.
 */
#include <gtest/gtest.h>

#include "policy.h"
#include "temp_dir.h"

namespace k27 {
namespace {

TEST(Policy, PresetsDecideWhichCallsAsk) {
  test::TempDir dir;
  PolicyStore policy(dir.path() + "/policy.json");
  policy.load();
  struct Row {
    const char* preset;
    const char* tool;
    Json input;
    ToolAction action;
  };
  // The shell tools of different engines get the same answer under one preset. Denial depends on
  // the input as well as the tool: under "audaz", rm -rf build is allowed while rm -rf / is
  // denied.
  const Row rows[] = {
      {"cauteloso", "Read", {{"file_path", "a"}}, ToolAction::Ask},
      {"cauteloso", "Bash", {{"command", "ls"}}, ToolAction::Ask},
      {"normal", "Bash", {{"command", "ls"}}, ToolAction::Ask},
      {"normal", "commandExecution", {{"command", "ls"}}, ToolAction::Ask},
      {"normal", "run_shell_command", {{"command", "ls"}}, ToolAction::Ask},
      {"normal", "Edit", {{"file_path", "a"}}, ToolAction::Ask},
      {"normal", "web_fetch", {{"url", "https://x"}}, ToolAction::Ask},
      {"normal", "Read", {{"file_path", "a"}}, ToolAction::Allow},
      {"normal", "TodoWrite", Json::object(), ToolAction::Allow},
      // Desktop actions: opening and running the user's automations are delicate, a notification is not.
      {"normal", "desktop.open", {{"target", "https://example.org"}}, ToolAction::Ask},
      {"normal", "desktop.shortcut", {{"target", "backup"}}, ToolAction::Ask},
      {"normal", "desktop.notify", {{"target", "Kelo Code"}}, ToolAction::Allow},
      {"cauteloso", "desktop.notify", {{"target", "Kelo Code"}}, ToolAction::Ask},
      {"audaz", "desktop.shortcut", {{"target", "backup"}}, ToolAction::Allow},
      {"audaz", "Bash", {{"command", "rm -rf build"}}, ToolAction::Allow},
      {"audaz", "Write", {{"file_path", "a"}}, ToolAction::Allow},
      // The red line holds under every preset.
      {"audaz", "Bash", {{"command", "cat ~/.k27/secrets.json"}}, ToolAction::Deny},
      {"audaz", "Bash", {{"command", "rm -rf /"}}, ToolAction::Deny},
      {"audaz", "Read", {{"file_path", "/home/u/.ssh/id_ed25519"}}, ToolAction::Deny},
  };
  for (const auto& r : rows) {
    // The store is shared by the rows, so each one applies its full document before asking.
    ASSERT_EQ(policy.apply(Json{{"preset", r.preset}, {"workspaces", Json::array()}}), "");
    EXPECT_EQ(policy.decide(r.tool, r.input), r.action) << r.preset << " " << r.tool << " " << r.input.dump();
  }
}

TEST(Policy, SavedPolicySurvivesReloadAndBadInputIsRefused) {
  test::TempDir dir;
  const std::string path = dir.path() + "/policy.json";
  {
    PolicyStore p(path);
    p.load();
    EXPECT_FALSE(p.exists());
    // The duplicate and the empty workspace are dropped on the way in, which leaves only "/a" in
    // the document read back below.
    EXPECT_EQ(p.apply(Json{{"preset", "audaz"}, {"workspaces", {"/a", "/a", ""}}, {"openRead", true}}), "");
    // These three refusals must leave the saved policy alone. The second is valid except for
    // fullTrust, yet the preset is still "audaz" after the reload.
    EXPECT_EQ(p.apply(Json{{"preset", "audaz"}, {"workspaces", "/a"}}), "workspaces");
    EXPECT_EQ(p.apply(Json{{"preset", "normal"}, {"workspaces", Json::array()}, {"fullTrust", "yes"}}), "fullTrust");
    EXPECT_EQ(p.apply(Json{{"workspaces", Json::array()}}), "preset");
  }
  PolicyStore again(path);
  again.load();
  EXPECT_TRUE(again.exists());
  EXPECT_EQ(again.preset(), "audaz");
  EXPECT_EQ(again.document()["workspaces"], Json({"/a"}));
  EXPECT_EQ(again.document()["openRead"], true);
}

// A name with no mapping comes back unchanged instead of failing.
TEST(Policy, CanonicalToolNames) {
  EXPECT_EQ(canonical_tool("Grep"), "fs.read");
  EXPECT_EQ(canonical_tool("replace"), "fs.write");
  EXPECT_EQ(canonical_tool("execCommandApproval"), "bash");
  EXPECT_EQ(canonical_tool("Mystery"), "Mystery");
}

}  // namespace
}  // namespace k27
