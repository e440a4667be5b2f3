// The text rules of the content review, over one file's bytes: hidden or disguised characters
// (zero-width, bidirectional controls, tag characters) and risky instructions (piping a download
// into a shell, paths of secrets, prompt-injection phrases). Pure functions, no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace k27 {

enum class TextRule {
  ZeroWidth,
  Bidi,
  Tag,
  PipeToShell,
  SecretsPath,
  PromptInjection,
};

struct TextHit {
  TextRule rule;
  size_t line = 0;         // 1-based
  std::string contexto;    // the whole line (shortened around the hit when very long)
  std::string what;        // the character (as U+XXXX) or the phrase found
};

// True for instruction files: texts the agent reads as instructions (Markdown and text files,
// anything under skills/, commands/ or agents/, and the plugin's own manifest folder).
bool is_instruction_file(std::string_view relative_path);

// At most one hit per rule and line; `limit` caps how many hits are returned.
std::vector<TextHit> scan_text(std::string_view text, size_t limit);

}  // namespace k27
