/*
 * Checks a request for a desktop action, asks the permission policy about it, and starts a program
 * without a shell. The public methods validate their JSON and build a request; perform() then
 * denies it, starts it, or leaves it waiting for an approval. A started process lives in a
 * heap-allocated Run that the main loop's callbacks share, so the work needs a running GLib main
 * loop. The caller's callback fires once, at process exit or at the settle time, and it may fire
 * before the method returns when the request is refused early.
 */
#include "desktop.h"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "kernel.h"
#include "sessions.h"

namespace k27 {

namespace {

// How long an action's process may take before it counts as started and keeps running on its own:
// some openers stay until the opened window closes, and a shortcut may be a long automation.
constexpr guint k_open_settle_ms = 5000;
constexpr guint k_shortcut_settle_ms = 60000;
// These limits count bytes, not characters, so accented text reaches them sooner.
constexpr size_t k_max_target = 2048;
constexpr size_t k_max_title = 200;
constexpr size_t k_max_body = 2000;
constexpr size_t k_max_error = 300;

// The unsigned parameter matters: as signed chars, the bytes of UTF-8 letters would be negative
// and pass for control characters.
bool has_control_chars(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Text made only of blanks comes back empty, so callers test for emptiness after trimming.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A process of one action, alive until it exits; the caller hears once, at exit or at the settle
// time, whichever comes first.
struct Run {
  GSubprocess* process = nullptr;
  guint timer = 0;
  DesktopActions::Done done;
  // The timer holds a raw pointer to this Run, so it must be removed before the memory goes.
  ~Run() {
    if (timer) g_source_remove(timer);
    g_object_unref(process);
  }
  void answer(Outcome outcome) {
    if (!done) return;
    // The callback is moved out and cleared before the call, so a later answer finds nothing to
    // call, even if the callback leads back here.
    auto d = std::move(done);
    done = nullptr;
    d(std::move(outcome));
  }
};

// Each element of argv reaches the program as one literal argument, so spaces and quotes need no
// escaping. argv must not be empty, since the failure path reads its first element.
void start(const std::vector<std::string>& argv, guint settle_ms, DesktopActions::Done done) {
  std::vector<const gchar*> args;
  // These pointers borrow from argv, which outlives the spawn call; GLib finds the end of the list
  // by the null that follows.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* proc = g_subprocess_newv(
      args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &err);
  if (!proc) {
    g_clear_error(&err);
    done(Outcome::fail(503, "desktop_unavailable", {{"program", argv.front()}}));
    return;
  }
  auto* run = new Run();
  run->process = proc;
  run->done = std::move(done);
  run->timer = g_timeout_add(settle_ms, [](gpointer p) -> gboolean {
    auto* run = static_cast<Run*>(p);
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the destructor
    // from removing it a second time. The process goes on, and Run stays until it exits.
    run->timer = 0;
    run->answer(Outcome::of(Json{{"ok", true}, {"running", true}}));
    return G_SOURCE_REMOVE;
  }, run);
  g_subprocess_communicate_utf8_async(
      proc, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* run = static_cast<Run*>(p);
        gchar* err_text = nullptr;
        GError* e = nullptr;
        bool ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, nullptr, &err_text, &e);
        if (ok && g_subprocess_get_successful(G_SUBPROCESS(src))) {
          run->answer(Outcome::of(Json{{"ok", true}}));
        } else {
          std::string reason = trimmed(err_text ? err_text : "");
          // Keeps the tail of the error output: of 1000 bytes, the last 300 remain.
          if (reason.size() > k_max_error) reason = reason.substr(reason.size() - k_max_error);
          if (reason.empty()) reason = "exit " + std::to_string(g_subprocess_get_exit_status(G_SUBPROCESS(src)));
          run->answer(Outcome::fail(502, "desktop_failed", {{"reason", reason}}));
        }
        g_free(err_text);
        g_clear_error(&e);
        // The only place a Run is freed. If the process ended before the settle time, this also
        // cancels the timer.
        delete run;
      },
      run);
}

// head is taken by value, so the configured command is left as it was and only the copy grows.
std::vector<std::string> joined(std::vector<std::string> head, std::initializer_list<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// A full http or https address comes back unchanged. A bare domain needs at least one dot, so
// "firefox" gives an empty string and can then be tried as an application.
std::string web_address(const std::string& target) {
  static const std::regex url(R"(^https?://[^\s/?#]+[^\s]*$)", std::regex::icase);
  static const std::regex domain(R"(^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+(:[0-9]{1,5})?([/?#][^\s]*)?$)");
  if (std::regex_match(target, url)) return target;
  if (std::regex_match(target, domain)) return "https://" + target;
  return {};
}

// The first character must be a letter or digit, so a name can't begin with a dash and be read as
// an option by the launcher. The longest name is 1 + 127 = 128 characters.
bool valid_app_name(const std::string& name) {
  static const std::regex app(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$)");
  return std::regex_match(name, app);
}

// Refusing a leading dot also rules out "." and "..", and refusing slashes keeps the joined path
// directly inside the shortcuts folder.
bool valid_shortcut_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string::npos &&
         !has_control_chars(name);
}

std::string DesktopActions::shortcuts_dir() const { return m_kernel.home.path("shortcuts"); }

void DesktopActions::perform(DesktopRequest request, Done done) {
  Json input = {{"argv", request.argv}, {"target", request.subject}};
  const guint settle = request.tool == "desktop.shortcut" ? k_shortcut_settle_ms : k_open_settle_ms;
  switch (m_kernel.policy.decide(request.tool, input)) {
    case ToolAction::Deny:
      done(Outcome::fail(403, "desktop_denied"));
      return;
    case ToolAction::Allow:
      start(request.argv, settle, std::move(done));
      return;
    case ToolAction::Ask:
      // The answer comes after this method has returned, so the callback owns its copies of argv,
      // settle and done. Any decision other than "deny" starts the program.
      m_kernel.sessions->ask_detached(request.tool, input, request.risk,
                                      [argv = request.argv, settle, done = std::move(done)](const std::string& decision) {
                                        if (decision == "deny") done(Outcome::fail(403, "desktop_denied"));
                                        else start(argv, settle, done);
                                      });
      return;
  }
}

void DesktopActions::open(const Json& body, Done done) {
  auto given = get_string(body, "target");
  const std::string target = trimmed(given.value_or(""));
  // Tested after trimming: a newline at the end of the target is accepted, one in the middle is
  // not.
  if (target.empty() || target.size() > k_max_target || has_control_chars(target)) {
    done(Outcome::invalid("target"));
    return;
  }
  // The address test comes first because a dotted name can fit both patterns; it is then taken as
  // a domain.
  if (std::string url = web_address(target); !url.empty()) {
    perform({"desktop.open", joined(commands.open_address, {url}), url, "Abrir " + url}, std::move(done));
  } else if (valid_app_name(target)) {
    perform({"desktop.open", joined(commands.launch_app, {target}), target, "Abrir la app " + target}, std::move(done));
  } else {
    done(Outcome::invalid("target"));
  }
}

Outcome DesktopActions::shortcuts() const {
  const std::string dir = shortcuts_dir();
  // Made on first look, so the user finds where their automations go.
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::vector<std::string> names;
  // A folder that can't be opened gives an empty list, not a failure.
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const gchar* entry = g_dir_read_name(d)) {
      std::string name = entry;
      std::string path = dir + "/" + name;
      if (valid_shortcut_name(name) && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) &&
          g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE))
        names.push_back(name);
    }
    g_dir_close(d);
  }
  // Directory entries come in no fixed order, so sorting keeps the answer stable.
  std::sort(names.begin(), names.end());
  return Outcome::of(Json{{"shortcuts", names}});
}

void DesktopActions::run_shortcut(const Json& body, Done done) {
  auto name = get_string(body, "name");
  if (!name || !valid_shortcut_name(*name)) {
    done(Outcome::invalid("name"));
    return;
  }
  const std::string path = shortcuts_dir() + "/" + *name;
  // The same file tests as in the listing, made again because the file may have changed since it
  // was listed.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) || !g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    done(Outcome::fail(404, "shortcut_not_found", {{"name", *name}}));
    return;
  }
  // The policy compares the bare name, while the process is started by its full path and with no
  // arguments.
  perform({"desktop.shortcut", {path}, *name, "Correr el atajo «" + *name + "»"}, std::move(done));
}

void DesktopActions::notify(const Json& body, Done done) {
  auto title = get_string(body, "title");
  auto text = get_string(body, "body").value_or("");
  if (!title || trimmed(*title).empty() || title->size() > k_max_title || has_control_chars(*title)) {
    done(Outcome::invalid("title"));
    return;
  }
  // Only the length is checked, so line breaks are allowed in the body though not in the title.
  if (text.size() > k_max_body) {
    done(Outcome::invalid("body"));
    return;
  }
  // "--" ends the options: a title that begins with a dash is still only a title.
  perform({"desktop.notify", joined(commands.notify, {"--", *title, text}), *title, "Notificación: " + *title}, std::move(done));
}

}  // namespace k27
