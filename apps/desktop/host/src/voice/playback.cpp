#include "voice/playback.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "voice/alsa_support.h"
#include "voice/wav.h"

namespace k27::voice {

namespace {

// How often a playing sentence feeds the device and looks at its state. A stop does not wait for
// it: the generation wakes the thread at once. (Not snd_pcm_wait, which re-polls with its full
// timeout and cannot be woken by a stop.)
constexpr auto k_feed_poll = std::chrono::milliseconds(5);

// A sink is the output configured for one sentence: its rate and channel count, with the plug
// layer converting to whatever the device takes.
std::optional<std::string> configure_sink(snd_pcm_t* pcm, unsigned rate, unsigned channels,
                                          snd_pcm_uframes_t& period) {
  snd_pcm_drop(pcm);
  snd_pcm_hw_free(pcm);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, channels);
  unsigned actual_rate = rate;
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &actual_rate, nullptr);
  // 20 ms periods: shorter ones made the plug's linear resampler stretch 22,050 Hz speech.
  snd_pcm_uframes_t period_size = std::max(rate / 50, 32u);
  // 200 ms of buffer rides out a busy machine; it costs no stop latency, since a drop discards it.
  snd_pcm_uframes_t buffer_size = period_size * 10;
  if (err >= 0) snd_pcm_hw_params_set_period_size_near(pcm, hw, &period_size, nullptr);
  if (err >= 0) snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer_size);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err >= 0) err = snd_pcm_prepare(pcm);
  if (err < 0) return alsa_error(err);
  snd_pcm_hw_params_get_period_size(hw, &period_size, nullptr);
  period = period_size;
  return std::nullopt;
}

bool stopped(const PlaybackGeneration& generation, std::uint64_t mine) { return generation.load() != mine; }

// Sleeps until the next feed, or less when a stop arrives.
void pause(PlaybackGeneration& generation, std::uint64_t mine) { generation.wait_change(mine, k_feed_poll); }

// Plays the decoded sound until it is done or the generation moves on. Either way the sentence
// counts as answered with success.
void play(snd_pcm_t* pcm, const DecodedAudio& audio, snd_pcm_uframes_t period,
          PlaybackGeneration& generation, std::uint64_t mine) {
  const std::size_t total = audio.frames();
  std::size_t written = 0;
  while (written < total) {
    if (stopped(generation, mine)) {
      snd_pcm_drop(pcm);
      return;
    }
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(avail), 1) < 0) break;
      continue;
    }
    if (avail > 0) {
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(avail), total - written);
      const snd_pcm_sframes_t done =
          snd_pcm_writei(pcm, audio.samples.data() + written * audio.channels, n);
      if (done == -EAGAIN) {
        pause(generation, mine);
      } else if (done < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(done), 1) < 0) {
          std::fprintf(stderr, "[voice] error de reproducción: %s\n", alsa_error(static_cast<int>(done)).c_str());
          break;
        }
      } else {
        written += static_cast<std::size_t>(done);
      }
      if (static_cast<snd_pcm_uframes_t>(avail) >= period) continue;
    }
    pause(generation, mine);
  }
  if (written == 0) {
    snd_pcm_drop(pcm);
    return;
  }
  // Non-blocking drain: the converter's last partial period still reaches the device, and the
  // generation keeps being watched while the tail plays.
  snd_pcm_drain(pcm);
  while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING) {
    if (stopped(generation, mine)) break;
    snd_pcm_avail(pcm);  // lets the plugins move their pointers
    pause(generation, mine);
  }
  snd_pcm_drop(pcm);
}

PlayOutcome play_job(snd_pcm_t* pcm, PlayJob& job, PlaybackGeneration& generation) {
  if (stopped(generation, job.generation)) return std::nullopt;
  auto audio = decode_wav(job.wav);
  job.wav = {};
  if (!audio) return "audio ilegible (WAV): " + audio.error();
  if (audio->frames() == 0) return std::nullopt;
  snd_pcm_uframes_t period = 0;
  if (auto err = configure_sink(pcm, audio->rate, audio->channels, period)) {
    return "no pude crear el reproductor de audio: " + *err;
  }
  play(pcm, *audio, period, generation, job.generation);
  return std::nullopt;
}

}  // namespace

void audio_thread(std::shared_ptr<PlayQueue> queue, std::shared_ptr<PlaybackGeneration> generation) {
  quiet_alsa_library();
  snd_pcm_t* pcm = nullptr;
  // "plug:" so that a device that takes one rate and format still plays the kernel's WAV.
  const int err = snd_pcm_open(&pcm, "plug:default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  std::optional<std::string> device_error;
  if (err < 0) {
    pcm = nullptr;
    device_error = "no hay salida de audio del sistema: " + alsa_error(err);
  }
  while (auto job = queue->receive()) {
    if (device_error) {
      job->reply.send(*device_error);
      continue;
    }
    PlayOutcome outcome = play_job(pcm, *job, *generation);
    job->reply.send(std::move(outcome));
  }
  if (pcm) snd_pcm_close(pcm);
}

}  // namespace k27::voice
