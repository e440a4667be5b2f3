// Computer control: the desktop actions the app (and the agents) may take on this machine.
// Opening a web address or an application goes to the desktop's default handler, notifications
// to the desktop's notification service, and shortcuts are the user's own automations: the
// executable files in the kernel home's "shortcuts" folder, each run by its argument vector.
// Every action is a tool call of the permission policy; where the policy asks, the question is an
// approval that belongs to no session, and the action waits for its answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "k27/json_util.h"
#include "outcome.h"

namespace k27 {

class Kernel;

// The programs each kind of action starts; the action's own arguments follow them.
struct DesktopCommands {
  std::vector<std::string> open_address{"xdg-open"};
  std::vector<std::string> launch_app{"gtk-launch"};
  std::vector<std::string> notify{"notify-send", "--app-name=Kelo Code"};
};

// What a request asks for, as the policy and the approval card see it. Pure, for tests.
struct DesktopRequest {
  std::string tool;                // "desktop.open", "desktop.shortcut", "desktop.notify"
  std::vector<std::string> argv;   // the process to start
  std::string subject;             // what a policy rule's `match` compares
  std::string risk;                // the approval card's line
};

// A web address as the opener takes it: "https://" added to a bare domain; empty when `target`
// is not an address (then it names an application).
std::string web_address(const std::string& target);
// A desktop application id that may be handed to the launcher: letters, digits, ".", "-", "_".
bool valid_app_name(const std::string& name);
// A shortcut's name: a plain file name, no path, not hidden.
bool valid_shortcut_name(const std::string& name);

class DesktopActions {
 public:
  using Done = std::function<void(Outcome)>;

  explicit DesktopActions(Kernel& kernel) : m_kernel(kernel) {}

  void open(const Json& body, Done done);
  Outcome shortcuts() const;
  void run_shortcut(const Json& body, Done done);
  void notify(const Json& body, Done done);

  std::string shortcuts_dir() const;

  // Test control may point the actions at recorders instead of the desktop's programs.
  DesktopCommands commands;

 private:
  void perform(DesktopRequest request, Done done);
  Kernel& m_kernel;
};

}  // namespace k27
