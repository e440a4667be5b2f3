/*
 * Builds the fixed list of steps that the built-in demonstration plays: an introduction quoting
 * the user, a listing of the working folder shown as a shell call, text for either decision on
 * that call, and a code sample. demo_steps puts the steps together in playing order, with add_text
 * turning prose into timed pieces and list_folder reading the names directly, so no shell is run.
 * Nothing is played here and no state is kept; the caller receives the finished list.
 */
#include "agent/demo_agent.h"

#include <glib.h>

#include <algorithm>

namespace k27 {

// An engine not named here, the empty string included, gets "bash".
std::string shell_tool_name(const std::string& engine) {
  if (engine == "claude") return "Bash";
  if (engine == "codex") return "commandExecution";
  if (engine == "gemini") return "run_shell_command";
  return "bash";
}

// Each cut moves forward past continuation bytes, so in valid UTF-8 a piece may be up to three
// bytes longer than size: "añb" with size 2 gives "añ" (three bytes) and "b". Size must be at
// least 1, as 0 would never advance. Empty text gives no pieces.
std::vector<std::string> stream_pieces(const std::string& text, size_t size) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::min(text.size(), i + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

std::vector<std::string> list_folder(const std::string& cwd) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(cwd.c_str(), 0, nullptr);
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (!dir) return names;
  while (const char* name = g_dir_read_name(dir)) {
    std::string full = cwd + "/" + name;
    names.push_back(std::string(name) + (g_file_test(full.c_str(), G_FILE_TEST_IS_DIR) ? "/" : ""));
  }
  g_dir_close(dir);
  // GLib returns the names in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string quote_first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 160) {
    // Here the cut moves back, so a two-byte character at bytes 159 and 160 is dropped whole.
    size_t cut = 160;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "…";
  }
  return line;
}

void add_text(std::vector<Step>& steps, const std::string& text, Step::When when = Step::When::Always) {
  for (auto& piece : stream_pieces(text, 28)) {
    Step d;
    d.kind = Step::Kind::Delta;
    d.text = piece;
    d.when = when;
    steps.push_back(d);
    Step pause;
    pause.kind = Step::Kind::Sleep;
    pause.ms = 12;
    // The pause carries the same condition as its piece, so that skipped text leaves no delay
    // behind.
    pause.when = when;
    steps.push_back(pause);
  }
}

}  // namespace

std::vector<Step> demo_steps(const DemoRequest& r) {
  const bool en = r.lang == "en";
  const std::string cwd = r.cwd.empty() ? std::string(g_get_home_dir()) : r.cwd;
  auto entries = list_folder(cwd);
  std::vector<Step> steps;

  add_text(steps, en ? "**Demonstration agent.** This is Kelo Code's reference kernel: no model has read your "
                       "message, and this answer follows a fixed script so you can see how a task is shown.\n\n"
                       "You asked:\n\n> " + quote_first_line(r.text) + "\n\nLet me look at the working folder.\n"
                     : "**Agente de demostración.** Este es el kernel de referencia de Kelo Code: ningún modelo ha "
                       "leído tu mensaje y esta respuesta sigue un guion fijo para que veas cómo se muestra una "
                       "tarea.\n\nMe pediste:\n\n> " + quote_first_line(r.text) + "\n\nVoy a mirar la carpeta de trabajo.\n");

  Step tool;
  tool.kind = Step::Kind::Tool;
  tool.tool = shell_tool_name(r.engine);
  tool.input = Json{{"command", "ls -p"}, {"description", en ? "List the working folder" : "Listar la carpeta de trabajo"}};
  tool.call_id = "call_" + random_hex(6);
  tool.by_policy = true;
  std::string listing;
  // With 42 entries the output has 30 names and "…", while the summary still says 42.
  for (size_t i = 0; i < entries.size() && i < 30; ++i) listing += entries[i] + "\n";
  if (entries.size() > 30) listing += "…\n";
  tool.output = stream_pieces(listing.empty() ? std::string(en ? "(empty)\n" : "(vacía)\n") : listing, 160);
  tool.summary = std::to_string(entries.size()) + (en ? " entries" : " entradas");
  steps.push_back(tool);

  // The texts for both decisions are queued, each tagged with the one it belongs to.
  add_text(steps,
           en ? "\nThe folder `" + cwd + "` has " + std::to_string(entries.size()) + " entries. "
              : "\nLa carpeta `" + cwd + "` tiene " + std::to_string(entries.size()) + " entradas. ",
           Step::When::Allowed);
  add_text(steps,
           en ? "\nI did not look at the folder because the command was not allowed. "
              : "\nNo miré la carpeta porque el comando no se permitió. ",
           Step::When::Denied);

  add_text(steps, en ? "This is how code looks in the chat:\n\n```python\ndef greet(name: str) -> str:\n"
                       "    return f\"Hello, {name}\"\n```\n\n"
                       "Real work needs the full Kelo Code kernel running Claude, Codex or Gemini; this reference kernel only simulates the agent."
                     : "Así se ve el código en el chat:\n\n```python\ndef saludo(nombre: str) -> str:\n"
                       "    return f\"Hola, {nombre}\"\n```\n\n"
                       "Para trabajo real hace falta el kernel completo de Kelo Code con Claude, Codex o Gemini; este kernel de referencia solo simula al agente.");
  Step done;
  done.kind = Step::Kind::MessageCompleted;
  steps.push_back(done);
  return steps;
}

}  // namespace k27
