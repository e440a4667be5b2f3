/*
 * Runs PulseAudio and its command line clients as child processes for the tests. The constructor
 * checks the programs, sets the environment, starts the server, waits until it answers and only
 * then points ALSA at it; a failure on the way leaves a reason in m_error. Because the children
 * inherit this process's environment, the runtime folder has to be set before the first spawn.
 * Playing and recording clients are kept by pid, and the destructor ends them before the server.
 */
#include "sound_server.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace k27::voice_test {

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Blocks until the child ends and reaps it. A child killed by a signal gives -1, so only a normal
// exit can give 0.
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void end_process(pid_t pid) {
  // kill() treats 0 as the whole process group and -1 as every process it may signal, so a child
  // that was never started must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::optional<std::string> missing_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    // Without a further colon the entry ends at the end of the string. For "/a:/b" the entries are
    // 0..2 and 3..5, then at becomes 6 and the loop ends.
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return std::nullopt;
    at = end + 1;
  }
  return name + " is not installed (scripts/setup installs pulseaudio and pulseaudio-utils)";
}

pid_t SoundServer::spawn(const std::vector<std::string>& argv) const {
  std::vector<char*> args;
  // The pointers refer to argv's own strings, which stay alive during the call; the list must end
  // in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = m_dir.file("server.log");
  // Every child's output goes to one log, opened for appending so that a later child does not
  // overwrite an earlier one.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

SoundServer::SoundServer() {
  for (const char* program : {"pulseaudio", "pactl", "paplay", "parec"}) {
    if (auto missing = missing_program(program)) {
      m_error = *missing;
      return;
    }
  }
  // The server insists on a private runtime folder it alone can enter.
  m_runtime = m_dir.file("runtime");
  mkdir(m_runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (m_runtime + "/pulse").c_str(), 1);
  const std::string config = m_dir.file("server.pa");
  write_text(config,
             "load-module module-native-protocol-unix\n"
             "load-module module-null-sink sink_name=spk\n"
             "load-module module-null-sink sink_name=micfeed\n"
             "set-default-sink spk\n"
             "set-default-source micfeed.monitor\n");
  // Staying in the foreground keeps this pid the server's own, so the destructor can end it.
  m_server = spawn({"pulseaudio", "-n", "-F", config, "--exit-idle-time=-1", "--daemonize=no"});
  if (m_server < 0) {
    m_error = "could not start pulseaudio";
    return;
  }
  bool up = false;
  // Up to 100 tries 100 ms apart, about 10 s; pactl exits with 0 once the server answers.
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = wait_exit(spawn({"pactl", "info"})) == 0;
  }
  if (!up) {
    m_error = "pulseaudio did not answer within 10 s (see " + m_dir.file("server.log") + ")";
    return;
  }
  const std::string alsa = m_dir.file("asound-pulse.conf");
  write_text(alsa, "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  // The system's configuration loads first and the small file after it, so its default replaces
  // the usual one.
  setenv("ALSA_CONFIG_PATH", (std::string(snd_config_topdir()) + "/alsa.conf:" + alsa).c_str(), 1);
}

SoundServer::~SoundServer() {
  end_process(m_warm);
  end_process(m_player);
  end_process(m_server);
}

void SoundServer::play_into_microphone(const std::string& fixture_name) {
  // Two fixtures must not mix in the microphone, and the earlier player has to be reaped before
  // its pid is overwritten.
  wait_playing();
  m_player = spawn({"paplay", "--device=micfeed", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                    fixture_path(fixture_name)});
}

void SoundServer::keep_microphone_warm() {
  if (m_warm > 0) return;
  m_warm = spawn({"parec", "--device=micfeed.monitor", "--latency-msec=20", "--file-format=wav", m_dir.file("warm.wav")});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void SoundServer::wait_playing() {
  if (m_player > 0) wait_exit(m_player);
  // Forgets the reaped pid, so the destructor cannot signal another process that has since
  // received the same number.
  m_player = -1;
}

}  // namespace k27::voice_test
