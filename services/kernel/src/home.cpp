/*
 * Creates the kernel's private folder tree, holds the lock that admits one process per home, and
 * reads and replaces whole files. ensure() has to come before lock(), because the lock file lives
 * in the folder it creates. The lock lasts as long as its descriptor stays open, which is the life
 * of the KernelHome object. Failures are returned as false, with a message where the function
 * takes one.
 */
#include "home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace k27 {

std::string KernelHome::default_root() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "/tmp/.k27";
  return std::string(home) + "/.k27";
}

KernelHome::~KernelHome() {
  if (m_lock_fd >= 0) close(m_lock_fd);
}

namespace {
bool make_dir(const std::string& dir, std::string& error) {
  // An existing entry counts as success and keeps the permissions it has.
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = "cannot create " + dir + ": " + std::strerror(errno);
  return false;
}
}  // namespace

bool KernelHome::ensure(std::string& error) {
  // mkdir makes one level at a time, so the root must come first.
  for (const auto& dir : {m_root, path("logs"), attachments_dir(), profiles_dir()}) {
    if (!make_dir(dir, error)) return false;
  }
  return true;
}

bool KernelHome::lock(std::string& error) {
  // A flock belongs to the open file, which a child process would share; O_CLOEXEC keeps a started
  // program from holding the lock after the kernel has gone.
  m_lock_fd = open(path("kernel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock_fd < 0) {
    error = std::string("cannot open the lock file: ") + std::strerror(errno);
    return false;
  }
  if (flock(m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
    error = "another k27-kernel is already running with the home " + m_root;
    close(m_lock_fd);
    m_lock_fd = -1;
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, so a refused second kernel can't erase the holder's pid.
  // The lock doesn't depend on this text, so a failed write is ignored.
  if (ftruncate(m_lock_fd, 0) == 0) {
    ssize_t n = write(m_lock_fd, pid.data(), pid.size());
    (void)n;
  }
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& content, int mode, std::string& error) {
  // The temporary file sits beside the target, because rename can only replace a file within one
  // filesystem.
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // open() applies the umask and ignores the mode for a file that already exists, so the exact
  // mode is set here, before any content is written.
  fchmod(fd, mode);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + path + ": " + std::strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name doesn't point at data that
  // never reached the disk.
  fsync(fd);
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace k27
