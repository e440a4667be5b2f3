// The default input device in its own default format, read by a dedicated capture thread that
// pushes blocks of raw frames to a callback, like a sound card's interrupt would.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voice/voice_activity.h"

namespace k27::voice {

struct CaptureFormat {
  SampleFormat format = SampleFormat::S16;
  unsigned rate = 0;
  unsigned channels = 0;
};

// Raw interleaved frames in the device's format; runs on the capture thread.
using BlockCallback = std::function<void(const void* frames, std::size_t count)>;

class Microphone {
 public:
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  const CaptureFormat& format() const { return m_format; }

  // Starts the capture thread. Blocks reach `on_block` in whole capture windows (50 ms), so a
  // per-block level always covers complete windows. `stream_name` names the stream in the
  // diagnostic line printed when the device reports an error while running.
  std::expected<void, std::string> start(BlockCallback on_block, std::string stream_name);

  // Stops the capture thread and the device; also done by the destructor.
  void stop();

  // The capture thread's CPU clock, for measuring what capture costs.
  std::thread::native_handle_type capture_thread();

 private:
  friend std::expected<std::unique_ptr<Microphone>, std::string> open_microphone();
  Microphone() = default;
  void run();

  void* m_pcm = nullptr;  // snd_pcm_t, kept out of this header
  CaptureFormat m_format;
  std::size_t m_block_frames = 0;
  BlockCallback m_on_block;
  std::string m_stream_name;
  int m_wake_fd = -1;
  std::thread m_thread;
};

// Opens the default input device with its default configuration; the error is the user's text.
std::expected<std::unique_ptr<Microphone>, std::string> open_microphone();

}  // namespace k27::voice
