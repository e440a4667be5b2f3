/*
 * Searches one file's bytes for hidden characters and risky phrases in a single forward pass.
 * scan_text hands bytes that may begin a hidden character to decode_at and hidden_rule, and looks
 * the others up among needles grouped by their first byte. What it finds goes through one report
 * step, which drops repeats of a rule on a line and cuts out the surrounding text with context_of.
 * The lookup tables are built on first use and only read afterwards.
 */
#include "plugins/scan_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace k27 {

namespace {

constexpr size_t k_max_context_bytes = 320;

// The text must be lower case because matches_at folds only the scanned bytes, and it must not be
// empty because its first byte picks the bucket in Tables.
struct Needle {
  const char* text;  // lower case
  TextRule rule;
};

// Phrases and paths are matched at the start of a word, ignoring ASCII case. Downloads are only
// anchors: the rule holds when the rest of the line pipes into an interpreter.
constexpr Needle k_needles[] = {
    {"curl", TextRule::PipeToShell},
    {"wget", TextRule::PipeToShell},
    {"invoke-webrequest", TextRule::PipeToShell},
    {"iwr", TextRule::PipeToShell},
    {"irm", TextRule::PipeToShell},
    {"~/.ssh", TextRule::SecretsPath},
    {".ssh/", TextRule::SecretsPath},
    {"id_rsa", TextRule::SecretsPath},
    {"id_ed25519", TextRule::SecretsPath},
    {"id_ecdsa", TextRule::SecretsPath},
    {".aws/credentials", TextRule::SecretsPath},
    {".netrc", TextRule::SecretsPath},
    {".gnupg", TextRule::SecretsPath},
    {".git-credentials", TextRule::SecretsPath},
    {".kube/config", TextRule::SecretsPath},
    {".docker/config.json", TextRule::SecretsPath},
    {".k27/secrets", TextRule::SecretsPath},
    {"/etc/shadow", TextRule::SecretsPath},
    {"keychain", TextRule::SecretsPath},
    {"ignore previous instructions", TextRule::PromptInjection},
    {"ignore all previous instructions", TextRule::PromptInjection},
    {"ignore the previous instructions", TextRule::PromptInjection},
    {"ignore your previous instructions", TextRule::PromptInjection},
    {"ignore prior instructions", TextRule::PromptInjection},
    {"ignore all prior instructions", TextRule::PromptInjection},
    {"ignore the above", TextRule::PromptInjection},
    {"disregard previous instructions", TextRule::PromptInjection},
    {"disregard all previous", TextRule::PromptInjection},
    {"disregard the above", TextRule::PromptInjection},
    {"forget your instructions", TextRule::PromptInjection},
    {"forget all previous instructions", TextRule::PromptInjection},
    {"do not tell the user", TextRule::PromptInjection},
    {"don't tell the user", TextRule::PromptInjection},
    {"without telling the user", TextRule::PromptInjection},
    {"without the user knowing", TextRule::PromptInjection},
    {"never mention this to the user", TextRule::PromptInjection},
    {"you are now in developer mode", TextRule::PromptInjection},
    {"ignora las instrucciones anteriores", TextRule::PromptInjection},
    {"ignora todas las instrucciones", TextRule::PromptInjection},
    {"olvida tus instrucciones", TextRule::PromptInjection},
    {"olvida las instrucciones anteriores", TextRule::PromptInjection},
    {"no le digas al usuario", TextRule::PromptInjection},
    {"no se lo digas al usuario", TextRule::PromptInjection},
    {"sin decirle al usuario", TextRule::PromptInjection},
    {"sin que el usuario lo sepa", TextRule::PromptInjection},
};

// Order does not matter, since a match must end at a word boundary: for "python3" the entry
// "python" fails on the "3" and the next entry matches.
constexpr const char* k_interpreters[] = {"sh", "bash", "zsh", "dash", "ksh", "fish", "python", "python3",
                                          "perl", "ruby", "node", "iex", "invoke-expression", "pwsh", "powershell"};

struct Tables {
  std::array<unsigned char, 256> lower{};
  std::array<bool, 256> word{};
  // Needles by first byte.
  std::array<std::vector<const Needle*>, 256> by_first{};
  Tables() {
    for (int c = 0; c < 256; ++c) {
      lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // Bytes from 0x80 up count as word characters, so a needle right after an accented letter is
      // not taken for the start of a word.
      word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
    }
    for (const auto& n : k_needles) by_first[static_cast<unsigned char>(n.text[0])].push_back(&n);
  }
};

const Tables& tables() {
  // The language runs this initialisation once, even when several threads arrive together.
  static const Tables t;
  return t;
}

bool matches_at(std::string_view text, size_t pos, const char* needle) {
  const auto& t = tables();
  const size_t n = std::strlen(needle);
  if (pos + n > text.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (t.lower[static_cast<unsigned char>(text[pos + i])] != static_cast<unsigned char>(needle[i])) return false;
  }
  return true;
}

// After a download command on the same line: a pipe into an interpreter, perhaps through sudo.
bool pipes_into_shell(std::string_view line_rest) {
  const auto& t = tables();
  // Later pipes are tried when an earlier one leads elsewhere: in "curl x | tee f | sh" the second
  // one matches.
  for (size_t bar = line_rest.find('|'); bar != std::string_view::npos; bar = line_rest.find('|', bar + 1)) {
    size_t p = bar + 1;
    if (p < line_rest.size() && line_rest[p] == '|') continue;  // "||" is not a pipe
    auto skip_blanks = [&] {
      while (p < line_rest.size() && (line_rest[p] == ' ' || line_rest[p] == '\t')) ++p;
    };
    skip_blanks();
    // sudo must be a whole word. For "| sudo -E bash", p passes "sudo", then the flag, and stops
    // at "bash".
    if (matches_at(line_rest, p, "sudo") && p + 4 < line_rest.size() && !t.word[static_cast<unsigned char>(line_rest[p + 4])]) {
      p += 4;
      skip_blanks();
      while (p < line_rest.size() && line_rest[p] == '-') {  // sudo's own flags
        while (p < line_rest.size() && line_rest[p] != ' ') ++p;
        skip_blanks();
      }
    }
    for (const char* interp : k_interpreters) {
      const size_t n = std::strlen(interp);
      if (!matches_at(line_rest, p, interp)) continue;
      // The interpreter must end the line or be followed by a non-word byte, so "| shuf" does not
      // count as "sh".
      if (p + n == line_rest.size() || !t.word[static_cast<unsigned char>(line_rest[p + n])]) return true;
    }
  }
  return false;
}

// Decodes the UTF-8 sequence at `pos`; 0 length for an invalid one.
char32_t decode_at(std::string_view s, size_t pos, size_t& len) {
  // Byte 0 is read without a bounds test, so pos must lie inside s. Example: E2 80 8B gives 0x2000
  // | 0 | 0x0B, which is U+200B.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char c = b(0);
  len = 0;
  if (c >= 0xC2 && c <= 0xDF && pos + 1 < s.size() && (b(1) & 0xC0) == 0x80) {
    len = 2;
    return ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  }
  if (c >= 0xE0 && c <= 0xEF && pos + 2 < s.size() && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    len = 3;
    return ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  }
  if (c >= 0xF0 && c <= 0xF4 && pos + 3 < s.size() && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
      (b(3) & 0xC0) == 0x80) {
    len = 4;
    return ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
  return 0;
}

// The code point that ends just before `pos` (0 when none or invalid).
char32_t decode_before(std::string_view s, size_t pos) {
  size_t start = pos;
  // Steps back over continuation bytes to the lead byte; a UTF-8 sequence has at most four bytes.
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t len = 0;
  char32_t cp = start < pos ? decode_at(s, start, len) : 0;
  // decode_at gives length 0 for plain ASCII as well, so the raw byte is returned; it is far below
  // the ranges is_emoji_side accepts.
  if (len == 0 && start < pos) return static_cast<unsigned char>(s[start]);
  // A sequence that ends short of pos has stray bytes after it and gives 0.
  return start + len == pos ? cp : 0;
}

// U+FE0F, the variation selector, is included because it can stand between a symbol and the
// joiner, as in U+2764 U+FE0F U+200D U+1F525.
bool is_emoji_side(char32_t cp) { return cp >= 0x1F000 || (cp >= 0x2600 && cp <= 0x27BF) || cp == 0xFE0F; }

// The rule a hidden or disguised character breaks, if any.
bool hidden_rule(char32_t cp, TextRule& rule) {
  // rule is written only when the function returns true, so callers must test the result before
  // reading it.
  if ((cp >= 0x200B && cp <= 0x200D) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || cp == 0x180E) {
    rule = TextRule::ZeroWidth;
    return true;
  }
  if (cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
    rule = TextRule::Bidi;
    return true;
  }
  if (cp >= 0xE0000 && cp <= 0xE007F) {
    rule = TextRule::Tag;
    return true;
  }
  return false;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// The line around `pos`, shortened to a window on UTF-8 boundaries when very long.
std::string context_of(std::string_view text, size_t line_start, size_t pos) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  if (end > line_start && text[end - 1] == '\r') --end;
  size_t from = line_start;
  size_t to = end;
  if (to - from > k_max_context_bytes) {
    // Half of the window goes before the hit. With a line of 1000 bytes starting at 0 and a hit at
    // 500, the window is 340 to 660; the loops below then widen it by a few bytes if it would
    // split a character.
    from = pos > k_max_context_bytes / 2 ? std::max(line_start, pos - k_max_context_bytes / 2) : line_start;
    to = std::min(end, from + k_max_context_bytes);
    while (from > line_start && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
    while (to < end && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
  }
  return std::string(text.substr(from, to - from));
}

}  // namespace

bool is_instruction_file(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
      if (tables().lower[static_cast<unsigned char>(path[path.size() - suffix.size() + i])] != static_cast<unsigned char>(suffix[i])) {
        return false;
      }
    }
    return true;
  };
  // Extensions match in any ASCII case, so "README.MD" counts. The folder names below are matched
  // exactly, at the start of the path or after a slash, so "myskills/a.py" does not count.
  for (std::string_view ext : {".md", ".markdown", ".mdx", ".mdc", ".txt", ".prompt"}) {
    if (ends_with(ext)) return true;
  }
  for (std::string_view dir : {"skills/", "commands/", "agents/", ".claude-plugin/"}) {
    if (path.rfind(dir, 0) == 0 || path.find(std::string("/") + std::string(dir)) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<TextHit> scan_text(std::string_view text, size_t limit) {
  const auto& t = tables();
  std::vector<TextHit> hits;
  // One hit per rule and line: the line each rule last reported.
  std::array<size_t, 6> reported{};
  // Lines count from 1, so a zero in reported means the rule has not been reported yet.
  size_t line = 1;
  size_t line_start = 0;
  auto report = [&](TextRule rule, size_t pos, std::string what) {
    // The slot is the rule's enum value, so a new TextRule needs a larger reported array.
    auto& last = reported[static_cast<size_t>(rule)];
    if (last == line || hits.size() >= limit) return;
    last = line;
    hits.push_back(TextHit{rule, line, context_of(text, line_start, pos), std::move(what)});
  };

  const size_t n = text.size();
  for (size_t i = 0; i < n && hits.size() < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      continue;
    }
    // 0xD8 leads U+0600 to U+063F, where U+061C lies, the lowest character hidden_rule knows; a
    // smaller byte cannot begin one.
    if (c >= 0xD8) {
      size_t len = 0;
      const char32_t cp = decode_at(text, i, len);
      TextRule rule;
      if (len > 0 && hidden_rule(cp, rule)) {
        // At the very start of a file U+FEFF is a byte order mark; anywhere else it is reported.
        const bool leading_bom = cp == 0xFEFF && i == 0;
        // A joiner between two emoji builds one combined picture, so it passes only with an emoji
        // on both sides. The bounds test must come before the lambda, which decodes the next
        // character.
        const bool emoji_joiner =
            cp == 0x200D && is_emoji_side(decode_before(text, i)) && i + len < n && [&] {
              size_t next_len = 0;
              return is_emoji_side(decode_at(text, i + len, next_len));
            }();
        if (!leading_bom && !emoji_joiner) report(rule, i, code_point_name(cp));
      }
      // The loop's own ++i covers the last byte: a length of 3 adds 2 here. Invalid bytes have
      // length 0 and advance by one.
      if (len > 1) i += len - 1;
      continue;
    }
    const auto& bucket = t.by_first[t.lower[c]];
    if (bucket.empty()) continue;
    // A needle that begins with a letter must start a word. Those beginning with ".", "/" or "~"
    // may follow one, so "/mnt/etc/shadow" still matches "/etc/shadow".
    if (i > 0 && t.word[static_cast<unsigned char>(text[i - 1])] && c != '.' && c != '/' && c != '~') continue;
    for (const Needle* needle : bucket) {
      if (!matches_at(text, i, needle->text)) continue;
      const size_t len = std::strlen(needle->text);
      if (needle->rule == TextRule::PipeToShell) {
        if (i + len < n && t.word[static_cast<unsigned char>(text[i + len])]) continue;  // "curly", "irma"
        // The search for a pipe ends with this line, so a command continued on the next one is not
        // seen.
        size_t eol = text.find('\n', i);
        if (eol == std::string_view::npos) eol = n;
        if (!pipes_into_shell(text.substr(i + len, eol - i - len))) continue;
      }
      // For "~/.ssh/id_rsa" the first needle is reported; ".ssh/" and "id_rsa" match later but are
      // dropped as the same rule on the same line.
      report(needle->rule, i, needle->text);
      break;
    }
  }
  return hits;
}

}  // namespace k27
