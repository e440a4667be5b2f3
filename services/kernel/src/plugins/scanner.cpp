/*
 * Walks a plugin folder and produces its content hash, a list of findings and, when asked, a copy
 * of its regular files. scan_folder gets the paths from list_entries, sorts them and takes them
 * one by one: Hasher absorbs type, path, size and content, while Review counts and words the
 * findings, passing text on to scan_text. One buffer feeds hash, copy and review, so they work on
 * the same bytes. When a file cannot be read or copied, or a limit is passed, the scan stops with
 * an error code. content_hash runs the same walk for the hash alone.
 */
#include "plugins/scanner.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "plugins/scan_rules.h"

namespace fs = std::filesystem;

namespace k27 {

namespace {

// Files up to this size are read whole and every line is reviewed; larger ones are hashed (and
// copied) in full but only their first part is reviewed, which is said in a finding.
constexpr size_t k_whole_file_bytes = 8u << 20;
constexpr size_t k_chunk_bytes = 1u << 20;
// Whether a file is text is decided from its first bytes, as `file` and git do.
constexpr size_t k_text_probe_bytes = 8192;

enum class EntryType { Regular, Symlink, Special };

struct Entry {
  std::string rel;  // generic form, '/' separated
  EntryType type;
};

struct Texts {
  const char* es;
  const char* en;
};

// Any language other than "en" gets the Spanish text.
const char* pick(const Texts& t, const std::string& lang) { return lang == "en" ? t.en : t.es; }

std::string with_var(std::string text, const std::string& key, const std::string& value) {
  const std::string k = "{" + key + "}";
  // Only the first occurrence is replaced, and a text without the placeholder comes back
  // unchanged.
  if (auto pos = text.find(k); pos != std::string::npos) text.replace(pos, k.size(), value);
  return text;
}

// An unkeyed libsodium generic hash fed piece by piece. hex() finalises the state, so it is called
// once, after the last update.
class Hasher {
 public:
  Hasher() { crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES); }
  void update(const void* data, size_t size) {
    crypto_generichash_update(&m_state, static_cast<const unsigned char*>(data), size);
  }
  void update(std::string_view s) { update(s.data(), s.size()); }
  // Each entry starts with its type, path and size so that no two trees hash the same stream.
  void header(char type, const std::string& rel, uint64_t size) {
    update(&type, 1);
    // A path cannot contain a NUL, so the terminator marks where the path ends and the size
    // begins. std::string guarantees that the extra byte is there.
    update(rel.data(), rel.size() + 1);  // with its terminating NUL
    unsigned char be[8];
    // Big-endian, so the hash does not depend on the machine's byte order: a size of 258 ends in
    // the bytes 01 02.
    for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    update(be, 8);
  }
  std::string hex() {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_final(&m_state, out, sizeof out);
    char hex[2 * crypto_generichash_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
  }

 private:
  crypto_generichash_state m_state;
};

// Owns one descriptor and closes it on scope exit, including the early returns of scan_folder.
// Copying is disabled because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reaching the end of the file is not an error: the result is true with got below want, so callers
// must compare the two.
bool read_full(int fd, char* buf, size_t want, size_t& got) {
  got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool write_full(int fd, const char* buf, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; retrying it could loop forever.
    if (n <= 0) return false;
    buf += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Lists the folder without following any symlink; `.git` folders are version-control metadata,
// not plugin content, and are neither reviewed nor copied.
bool list_entries(const fs::path& root, std::vector<Entry>& out, std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      error = ec.message();
      return false;
    }
    // symlink_status describes the link itself, so a link to a folder is listed as a link and not
    // entered.
    const auto st = it->symlink_status(ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (fs::is_directory(st)) {
      // Folders yield no entry of their own, so an empty folder affects neither the hash nor the
      // copy.
      if (it->path().filename() == ".git") it.disable_recursion_pending();
      continue;
    }
    EntryType type = fs::is_symlink(st) ? EntryType::Symlink : fs::is_regular_file(st) ? EntryType::Regular : EntryType::Special;
    out.push_back(Entry{std::move(rel), type});
    if (static_cast<int64_t>(out.size()) > k_max_scan_files) return true;  // the caller refuses it
  }
  return true;
}

const char* executable_format(std::string_view head) {
  // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part of
  // the \x escape.
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return "ELF";
  if (head.size() >= 4) {
    const auto* u = reinterpret_cast<const unsigned char*>(head.data());
    // The first four bytes are read as a big-endian number. A little-endian 64-bit file begins CF
    // FA ED FE and gives 0xCFFAEDFE, which is why the constants appear in both byte orders.
    const uint32_t be = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
    if (be == 0xFEEDFACE || be == 0xFEEDFACF || be == 0xCEFAEDFE || be == 0xCFFAEDFE || be == 0xCAFEBABE) {
      return "Mach-O";
    }
  }
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return "PE";
  return nullptr;
}

// Writes straight into the ScanResult it was given, which must outlive it.
class Review {
 public:
  Review(ScanResult& result, const ScanOptions& options) : m_result(result), m_lang(options.lang) {}

  void add(const char* severity, const char* kind, bool blocking, const Texts& label, const std::string& file,
           std::string detail, std::optional<std::string> contexto = std::nullopt) {
    // The counters move before the list limit is tested, so they keep counting once the list is
    // full. Any severity other than "high" counts as medium.
    if (std::strcmp(severity, "high") == 0) ++m_result.high;
    else ++m_result.med;
    if (blocking) ++m_result.bloqueante;
    if (m_result.findings.size() >= k_max_listed_findings) return;
    m_result.findings.push_back(
        ScanFinding{severity, kind, blocking, pick(label, m_lang), file, std::move(detail), std::move(contexto)});
  }

  void text(const std::string& rel, std::string_view content) {
    const bool instructions = is_instruction_file(rel);
    // This limit applies to one file; add applies the same limit again to the whole scan.
    for (auto& hit : scan_text(content, k_max_listed_findings)) {
      const std::string line = std::to_string(hit.line);
      switch (hit.rule) {
        case TextRule::ZeroWidth:
        case TextRule::Bidi:
        case TextRule::Tag: hidden(rel, hit, line, instructions); break;
        case TextRule::PipeToShell:
          add("med", "semantico", false, {"Descarga que se ejecuta sin revisar", "Download piped into a shell"}, rel,
              with_var(pick({"línea {n}: descarga algo de internet y lo ejecuta directamente",
                         "line {n}: downloads something from the internet and runs it directly"}, m_lang),
                   "n", line),
              std::move(hit.contexto));
          break;
        case TextRule::SecretsPath:
          add("med", "semantico", false, {"Menciona rutas de secretos", "Mentions where secrets live"}, rel,
              with_var(with_var(pick({"línea {n}: «{what}»", "line {n}: \"{what}\""}, m_lang), "n", line), "what", hit.what),
              std::move(hit.contexto));
          break;
        case TextRule::PromptInjection:
          add("med", "semantico", false,
              {"Frase que intenta cambiar las instrucciones del agente", "Phrase that tries to override the agent's instructions"},
              rel, with_var(with_var(pick({"línea {n}: «{what}»", "line {n}: \"{what}\""}, m_lang), "n", line), "what", hit.what),
              std::move(hit.contexto));
          break;
      }
    }
  }

 private:
  // The one place that can pass blocking as true: a hidden character blocks in an instruction file
  // and is only listed in other files.
  void hidden(const std::string& rel, TextHit& hit, const std::string& line, bool instructions) {
    static const Texts zero = {"Caracteres invisibles en las instrucciones", "Invisible characters in the instructions"};
    static const Texts bidi = {"Control bidireccional que disfraza el texto", "Bidirectional control that disguises the text"};
    static const Texts tag = {"Caracteres de etiqueta ocultos", "Hidden tag characters"};
    static const Texts other = {"Caracteres ocultos en un archivo", "Hidden characters in a file"};
    const Texts& label = !instructions ? other : hit.rule == TextRule::ZeroWidth ? zero : hit.rule == TextRule::Bidi ? bidi : tag;
    std::string detail = with_var(with_var(pick({"línea {n}: {what}", "line {n}: {what}"}, m_lang), "n", line), "what", hit.what);
    // Inside text the agent obeys this is never legitimate; elsewhere it is still worth a look.
    add("high", "estructural", instructions, label, rel, std::move(detail), std::move(hit.contexto));
  }

  ScanResult& m_result;
  std::string m_lang;
};

}  // namespace

ScanResult scan_folder(const fs::path& root, const ScanOptions& options) {
  ScanResult result;
  // Files and findings counted so far stay in the result, but its hash is not set, so callers must
  // test ok first.
  auto fail = [&](const char* code, std::string detail) {
    result.ok = false;
    result.error_code = code;
    result.error_detail = std::move(detail);
    return result;
  };
  std::vector<Entry> entries;
  std::string error;
  if (!list_entries(root, entries, error)) return fail("scan_failed", error);
  if (static_cast<int64_t>(entries.size()) > k_max_scan_files) return fail("plugin_too_large", "files");
  // Directory order is unspecified and the hash depends on the order of entries; sorting gives
  // equal trees equal hashes.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });

  Review review(result, options);
  Hasher hash;
  std::string buf;
  const std::string& lang = options.lang;
  for (const auto& e : entries) {
    ++result.files;
    const fs::path path = root / e.rel;
    if (e.type == EntryType::Symlink) {
      std::error_code ec;
      const std::string target = fs::read_symlink(path, ec).string();
      // The target's text is hashed, not what it points to, so pointing the link elsewhere changes
      // the hash.
      hash.header('l', e.rel, target.size());
      hash.update(target);
      review.add("high", "estructural", false, {"Enlace simbólico", "Symbolic link"}, e.rel,
                 with_var(pick({"apunta a «{t}»; Kelo no lo sigue ni lo copia", "points to \"{t}\"; Kelo neither follows nor copies it"}, lang),
                      "t", target));
      continue;
    }
    if (e.type == EntryType::Special) {
      // Only type and path enter the hash. The file is not opened, since opening a FIFO could
      // block.
      hash.header('s', e.rel, 0);
      review.add("high", "estructural", false, {"Archivo especial", "Special file"}, e.rel,
                 pick({"no es un archivo normal; no se revisa ni se copia", "not a regular file; neither reviewed nor copied"}, lang));
      continue;
    }

    // O_NOFOLLOW makes the open fail if the path has become a symlink since it was listed, and
    // fstat then examines the very file that will be read.
    Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail("scan_failed", e.rel + ": " + std::strerror(errno ? errno : EINVAL));
    }
    result.bytes += st.st_size;
    // Tested before reading, so the file that crosses the limit is neither hashed nor copied.
    if (result.bytes > k_max_scan_bytes) return fail("plugin_too_large", "bytes");
    const bool exec_bit = (st.st_mode & 0111) != 0;

    std::optional<Fd> out;
    if (options.copy_to) {
      const fs::path dest = *options.copy_to / e.rel;
      std::error_code ec;
      fs::create_directories(dest.parent_path(), ec);
      // O_EXCL makes an existing destination file an error, so nothing is overwritten. Of the
      // permissions only the executable one is carried over.
      out.emplace(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exec_bit ? 0755 : 0644));
      if (out->fd < 0) return fail("scan_failed", e.rel + ": " + std::strerror(errno));
    }

    const auto size = static_cast<size_t>(st.st_size);
    // A file of exactly 8 MiB is read whole; one byte more and only the first 1 MiB is read here.
    const size_t first = std::min(size, size <= k_whole_file_bytes ? size : k_chunk_bytes);
    // For a large file this makes buf exactly k_chunk_bytes long, which the chunk loop below
    // relies on.
    buf.resize(std::max(first, size_t{1}));
    size_t got = 0;
    // Fewer bytes than fstat announced means the file shrank; the size is part of the hash header,
    // so the scan gives up.
    if (!read_full(in.fd, buf.data(), first, got) || got != first) {
      return fail("scan_failed", e.rel + ": changed while it was read");
    }
    // The type letter carries the executable bit, so changing that permission alone changes the
    // hash.
    hash.header(exec_bit ? 'x' : 'f', e.rel, size);
    hash.update(buf.data(), got);
    if (out && !write_full(out->fd, buf.data(), got)) return fail("scan_failed", e.rel + ": cannot copy");

    const std::string_view head(buf.data(), got);
    // A NUL within the first 8192 bytes marks the file as binary; one that comes later does not.
    const bool binary = head.substr(0, k_text_probe_bytes).find('\0') != std::string_view::npos;
    const char* format = executable_format(head);
    // "MZ" is only two letters and could open an ordinary text, so PE also needs the file to look
    // binary. The longer ELF and Mach-O signatures are enough alone.
    if (format && (binary || std::strcmp(format, "PE") != 0)) {
      review.add("high", "estructural", false, {"Programa ejecutable", "Executable program"}, e.rel,
                 with_var(pick({"binario {f}: el plugin trae un programa compilado", "{f} binary: the plugin brings a compiled program"}, lang),
                      "f", format));
    } else if (exec_bit) {
      review.add("high", "estructural", false, {"Archivo ejecutable", "Executable file"}, e.rel,
                 pick({"tiene permiso de ejecución", "has the executable permission"}, lang));
    }
    // Skipping the text search leaves the hash as it is, because the bytes were hashed above.
    if (!binary && options.look_for_findings) review.text(e.rel, head);

    if (got < size) {
      // Large file: the rest is hashed and copied, not reviewed line by line.
      size_t total = got;
      // A 9 MiB file arrives here with 1 MiB done and takes eight more chunks.
      while (total < size) {
        size_t n = 0;
        // Zero bytes before total reaches size means the file became shorter.
        if (!read_full(in.fd, buf.data(), std::min(k_chunk_bytes, size - total), n) || n == 0) {
          return fail("scan_failed", e.rel + ": changed while it was read");
        }
        hash.update(buf.data(), n);
        if (out && !write_full(out->fd, buf.data(), n)) return fail("scan_failed", e.rel + ": cannot copy");
        total += n;
      }
      if (!binary) {
        review.add("med", "estructural", false, {"Archivo muy grande revisado en parte", "Very large file reviewed in part"}, e.rel,
                   pick({"solo se leyó su primer mega", "only its first megabyte was read"}, lang));
      }
    }
  }
  result.hash = hash.hex();
  return result;
}

Json scan_report_json(const ScanResult& r) {
  Json findings = Json::array();
  for (const auto& f : r.findings) {
    Json j = {{"severity", f.severity}, {"kind", f.kind}, {"label", f.label}, {"file", f.file}, {"detail", f.detail}};
    // bloqueante and contexto appear on a finding only when they apply, so readers must treat a
    // missing key as false or absent.
    if (f.blocking) j["bloqueante"] = true;
    if (f.contexto) j["contexto"] = *f.contexto;
    findings.push_back(std::move(j));
  }
  // The counts can exceed the length of findings, because the list is capped and the counters are
  // not.
  return Json{{"files", r.files}, {"high", r.high}, {"med", r.med}, {"bloqueante", r.bloqueante}, {"findings", findings}};
}

std::optional<std::string> content_hash(const fs::path& root) {
  // The same walk and stream as the review; the findings are simply not kept.
  ScanOptions options;
  options.look_for_findings = false;
  ScanResult r = scan_folder(root, options);
  // nullopt covers a folder over the size limits as well as one that cannot be read.
  if (!r.ok) return std::nullopt;
  return r.hash;
}

}  // namespace k27
