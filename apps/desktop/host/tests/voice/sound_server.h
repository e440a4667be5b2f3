// A private sound server standing in for a desktop's: PulseAudio with two null sinks, reached
// through ALSA's `default` (the pulse plugin). Sound played into the sink "micfeed" comes out of
// its monitor, which is the default source, so it is what the host's microphone hears. Such a
// source behaves unlike a card: float32 stereo at 48 kHz, larger blocks, and an idle source can
// deliver its first audio more than a second after a recorder opened it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "voice_test_support.h"

namespace k27::voice_test {

class SoundServer {
 public:
  // Starts the server and points this process's ALSA default and XDG_RUNTIME_DIR at it. On
  // failure, `error()` says why (a missing program, a server that never answered).
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  const std::optional<std::string>& error() const { return m_error; }

  // Plays a raw mono S16 48 kHz fixture into the microphone, in the background.
  void play_into_microphone(const std::string& fixture_name);
  // Waits for the playing fixture to end.
  void wait_playing();
  // Keeps a low-latency recorder on the microphone's monitor for the server's life, so a new
  // recorder gets audio within about 0.15 s instead of after the idle source wakes up.
  void keep_microphone_warm();

 private:
  pid_t spawn(const std::vector<std::string>& argv) const;

  TempDir m_dir;
  std::string m_runtime;
  pid_t m_server = -1;
  pid_t m_player = -1;
  pid_t m_warm = -1;
  std::optional<std::string> m_error;
};

// Why a test needing a program cannot run, or empty when it can.
std::optional<std::string> missing_program(const std::string& name);

}  // namespace k27::voice_test
