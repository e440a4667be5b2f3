#include "voice/microphone.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "voice/alsa_support.h"

namespace k27::voice {

namespace {

snd_pcm_t* pcm_of(void* p) { return static_cast<snd_pcm_t*>(p); }

struct FormatChoice {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};

// In order of preference; any other device format is refused.
constexpr FormatChoice k_formats[] = {
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::Float32},
    {SND_PCM_FORMAT_S16_LE, SampleFormat::S16},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::U16},
};

unsigned bytes_per_sample(SampleFormat f) { return f == SampleFormat::Float32 ? 4 : 2; }

}  // namespace

std::expected<std::unique_ptr<Microphone>, std::string> open_microphone() {
  quiet_alsa_library();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
    return std::unexpected(std::string("no encontré un micrófono"));
  }
  std::unique_ptr<Microphone> mic(new Microphone());
  mic->m_pcm = pcm;

  // ALSA has no "default configuration" call: take the device's full space, keep its own rate
  // (no resampling), and pick what a plain device would offer first.
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return std::unexpected("config del micrófono: " + alsa_error(err));

  const FormatChoice* chosen = nullptr;
  for (const auto& choice : k_formats) {
    if (snd_pcm_hw_params_test_format(pcm, hw, choice.alsa) == 0) {
      chosen = &choice;
      break;
    }
  }
  if (!chosen) return std::unexpected(std::string("formato de micrófono no soportado"));

  // Two channels where the device has them: asking a plug for one would make it average.
  unsigned channels = 2;
  unsigned rate = 48000;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  err = snd_pcm_hw_params_set_format(pcm, hw, chosen->alsa);
  if (err >= 0) err = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  if (err >= 0) {
    period = rate / 100;  // 10 ms
    // A whole second: the capture thread may be kept off the CPU for a while on a busy machine,
    // and an overrun loses audio for good. Latency does not depend on it: frames are read as
    // each period arrives.
    buffer = rate;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    err = snd_pcm_hw_params(pcm, hw);
  }
  if (err >= 0) err = snd_pcm_prepare(pcm);
  if (err < 0) return std::unexpected("no pude abrir el micrófono: " + alsa_error(err));

  mic->m_format = CaptureFormat{chosen->ours, rate, channels};
  mic->m_block_frames = capture_window(rate);
  mic->m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mic->m_wake_fd < 0) {
    return std::unexpected("no pude abrir el micrófono: " + std::system_category().message(errno));
  }
  return mic;
}

Microphone::~Microphone() {
  stop();
  if (m_pcm) snd_pcm_close(pcm_of(m_pcm));
  if (m_wake_fd >= 0) close(m_wake_fd);
}

std::expected<void, std::string> Microphone::start(BlockCallback on_block, std::string stream_name) {
  m_on_block = std::move(on_block);
  m_stream_name = std::move(stream_name);
  const int err = snd_pcm_start(pcm_of(m_pcm));
  if (err < 0) return std::unexpected("no pude iniciar la captura: " + alsa_error(err));
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    snd_pcm_drop(pcm_of(m_pcm));
    return std::unexpected("no pude iniciar la captura: " + std::string(e.what()));
  }
  return {};
}

void Microphone::stop() {
  if (m_thread.joinable()) {
    constexpr std::uint64_t k_wake = 1;
    [[maybe_unused]] auto n = write(m_wake_fd, &k_wake, sizeof k_wake);
    m_thread.join();
  }
  if (m_pcm) snd_pcm_drop(pcm_of(m_pcm));
}

std::thread::native_handle_type Microphone::capture_thread() { return m_thread.native_handle(); }

void Microphone::run() {
  pthread_setname_np(pthread_self(), "k27-capture");
  snd_pcm_t* pcm = pcm_of(m_pcm);
  const int pcm_fds = std::max(snd_pcm_poll_descriptors_count(pcm), 0);
  std::vector<pollfd> fds(static_cast<std::size_t>(pcm_fds) + 1);
  snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(pcm_fds));
  fds.back() = pollfd{m_wake_fd, POLLIN, 0};

  const std::size_t frame_bytes = bytes_per_sample(m_format.format) * m_format.channels;
  std::vector<std::uint8_t> block(m_block_frames * frame_bytes);
  std::size_t staged = 0;

  auto report = [&](int err) {
    std::fprintf(stderr, "[voice] error en el stream de %s: %s\n", m_stream_name.c_str(), alsa_error(err).c_str());
  };
  // Like hardware after an overrun: the lost stretch is gone, capture goes on from now.
  auto recover = [&](int err) {
    report(err);
    if (snd_pcm_recover(pcm, err, 1) >= 0) snd_pcm_start(pcm);
  };

  while (true) {
    const int ready = poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    if (fds.back().revents & POLLIN) break;
    if (ready > 0) {
      unsigned short revents = 0;
      snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(pcm_fds), &revents);
    }
    while (true) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      if (avail < 0) {
        recover(static_cast<int>(avail));
        break;
      }
      if (avail == 0) break;
      const auto want = std::min<std::size_t>(static_cast<std::size_t>(avail), m_block_frames - staged);
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm, block.data() + staged * frame_bytes, want);
      if (got == -EAGAIN) break;
      if (got < 0) {
        recover(static_cast<int>(got));
        break;
      }
      staged += static_cast<std::size_t>(got);
      if (staged == m_block_frames) {
        m_on_block(block.data(), m_block_frames);
        staged = 0;
      }
    }
  }
}

}  // namespace k27::voice
