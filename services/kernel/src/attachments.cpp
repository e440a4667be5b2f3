/*
 * Copies files for turns into the store's folder and describes each copy as JSON with its path,
 * shown name, size and, when known, MIME type. Uploads bring their bytes with them, while imports
 * read them from an absolute path on this machine; both end in the same store step, which checks
 * the size, picks the file name and writes. The caller's name reaches the stored path only through
 * a short checked extension.
 */
#include "attachments.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "home.h"

namespace k27 {

std::string display_name(const std::string& name) {
  // Both slash styles count as separators, so "C:\docs\a.pdf" becomes "a.pdf". A name that ends in
  // a separator leaves nothing and gets the fallback name below.
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  std::string out;
  for (unsigned char c : base) {
    // Bytes from 0x80 up are kept, so UTF-8 letters survive; the unsigned type keeps them from
    // comparing as negative.
    if (c < 0x20 || c == 0x7f) continue;
    out.push_back(static_cast<char>(c));
  }
  if (out.size() > 200) {
    // Backs up while the first dropped byte is a UTF-8 continuation byte, so no character is
    // split. If a two-byte letter occupies bytes 199 and 200, the cut moves to 199 and the whole
    // letter goes.
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty() || out == "." || out == "..") out = "archivo";
  return out;
}

namespace {

// A short alphanumeric extension of the display name, kept so tools can tell the file's type.
std::string safe_extension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives none, while "a.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 10) return {};
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return {};
  return "." + ext;
}

// Guesses from both the name and the bytes, and returns an empty string when GLib offers no MIME
// type. Both strings from GLib belong to the caller and are freed here.
std::string guess_mime(const std::string& name, const char* data, size_t size) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(data), size, &uncertain);
  std::string out;
  if (type) {
    gchar* mime = g_content_type_get_mime_type(type);
    if (mime) out = mime;
    g_free(mime);
    g_free(type);
  }
  return out;
}

}  // namespace

Outcome AttachmentStore::store(const std::string& name, const std::string& mime, const char* data, size_t size) {
  // The limit is inclusive: exactly 52428800 bytes (50 MiB) still passes.
  if (size > k_max_bytes) return Outcome::fail(413, "attachment_too_large");
  const std::string shown = display_name(name);
  const std::string path = m_dir + "/" + new_id() + safe_extension(shown);
  std::string error;
  if (!write_file_atomic(path, std::string(data, size), 0600, error)) return Outcome::fail(500, "attachment_failed");
  Json ref = {{"path", path}, {"name", shown}, {"size", size}};
  std::string type = mime.empty() ? guess_mime(shown, data, size) : mime;
  if (!type.empty()) ref["mime"] = type;
  return Outcome::of(ref);
}

Outcome AttachmentStore::upload(const std::string& name, const std::string& content_type, const std::string& bytes) {
  // Drops parameters: "text/plain; charset=utf-8" becomes "text/plain". Without a semicolon, find
  // returns npos and substr keeps the whole value.
  std::string mime = content_type.substr(0, content_type.find(';'));
  // This generic type says nothing about the content, so it is cleared to make store guess one.
  if (mime == "application/octet-stream") mime.clear();
  return store(name, mime, bytes.data(), bytes.size());
}

Outcome AttachmentStore::import(const Json& body) {
  auto path = get_string(body, "path");
  if (!path || path->empty()) return Outcome::invalid("path");
  if ((*path)[0] != '/') return Outcome::fail(400, "path_not_absolute");
  // Opened without blocking so that a FIFO or device cannot stall the server, then checked on
  // the open descriptor so the file cannot be swapped between the check and the read.
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Outcome::fail(404, "file_not_found");
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Outcome::fail(400, "not_a_regular_file");
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<size_t>(st.st_size) > k_max_bytes) {
    close(fd);
    return Outcome::fail(413, "attachment_too_large");
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t off = 0;
  while (off < bytes.size()) {
    // A read may return fewer bytes than asked, hence the loop. It stops at the size seen by
    // fstat, so a file that grows meanwhile is not followed past it.
    ssize_t n = read(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
  // Cuts off the zero-filled tail that would remain if the file had shrunk since fstat.
  bytes.resize(off);
  // The full path goes in as the name because store reduces it to the last component.
  return store(*path, "", bytes.data(), bytes.size());
}

}  // namespace k27
