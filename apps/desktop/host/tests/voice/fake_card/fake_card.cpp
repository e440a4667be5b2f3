// A test-only ALSA sound card: an external I/O plugin that behaves like simple hardware.
//
// It offers exactly one sample format, rate and channel count, and keeps time with a timerfd, so
// the voice code runs against a device that delivers and consumes audio at real-time speed:
//   - capture plays a raw fixture file (then silence), as a microphone would hear it;
//   - playback writes to a file only the frames the "hardware" has consumed by the clock, so a
//     drop really discards what was still buffered;
//   - an event log records open, start, stop and xrun with CLOCK_MONOTONIC nanoseconds, which the
//     tests and the bench compare with the moment a stop was asked for;
//   - fault knobs make open, hw_params or start fail with a chosen errno, or publish constraints
//     that no configuration can meet.
//
// Configuration (all keys optional except the format):
//   pcm.!default { type fakecard format "S16_LE" rate 48000 channels 2
//                  capture "/abs/fixture.raw" playback "/abs/out.raw" events "/abs/events.log"
//                  fail_open 2 fail_hw_params 5 fail_start 5 broken_constraints true
//                  xrun_after_ms 300 }
//   pcm_type.fakecard { lib "/abs/libasound_module_pcm_fakecard.so" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct FakeCard {
  snd_pcm_ioplug_t io{};
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned rate = 48000;
  unsigned channels = 1;
  std::string capture_path;
  std::string playback_path;
  std::string events_path;
  int fail_hw_params = 0;
  int fail_start = 0;
  // One overrun, this long after the first start, as a stalled reader would cause.
  long xrun_after_ms = -1;
  bool xrun_done = false;

  int timer_fd = -1;
  std::FILE* events = nullptr;
  std::FILE* playback_out = nullptr;
  std::vector<std::uint8_t> fixture;
  unsigned frame_bytes = 0;

  // The hardware clock: a run starts at `run_start_ns`; the first start of the handle fixes the
  // origin of the capture "world", so frames missed during an overrun are lost like on hardware.
  bool running = false;
  std::int64_t first_start_ns = -1;
  std::int64_t run_start_ns = 0;
  std::uint64_t run_origin = 0;
  // Frames the application has moved in this run, and frames the hardware has consumed/produced.
  std::uint64_t appl_total = 0;
  std::uint64_t hw_total = 0;
  std::uint64_t boundary = 0;
  // Playback ring holding frames written but not yet consumed.
  std::vector<std::uint8_t> ring;
  std::uint64_t flushed_total = 0;

  void log(const char* what) {
    if (!events) return;
    std::fprintf(events, "%s %lld\n", what, static_cast<long long>(monotonic_ns()));
    std::fflush(events);
  }

  std::uint64_t clock_frames(std::int64_t now_ns) const {
    if (!running) return 0;
    const auto elapsed = static_cast<unsigned __int128>(now_ns - run_start_ns);
    return static_cast<std::uint64_t>(elapsed * rate / 1'000'000'000u);
  }

  void arm_timer(bool on) {
    itimerspec spec{};
    if (on) {
      const std::int64_t period_ns =
          std::max<std::int64_t>(1'000'000, std::int64_t(io.period_size) * 1'000'000'000 / rate);
      spec.it_interval.tv_sec = period_ns / 1'000'000'000;
      spec.it_interval.tv_nsec = period_ns % 1'000'000'000;
      spec.it_value = spec.it_interval;
    }
    timerfd_settime(timer_fd, 0, &spec, nullptr);
  }

  // Moves the consumed playback frames from the ring to the output file.
  void flush_playback(std::uint64_t upto) {
    if (!playback_out || ring.empty()) {
      flushed_total = upto;
      return;
    }
    const std::uint64_t ring_frames = ring.size() / frame_bytes;
    while (flushed_total < upto) {
      const std::uint64_t pos = flushed_total % ring_frames;
      const std::uint64_t n = std::min(upto - flushed_total, ring_frames - pos);
      std::fwrite(ring.data() + pos * frame_bytes, frame_bytes, n, playback_out);
      flushed_total += n;
    }
    std::fflush(playback_out);
  }
};

FakeCard* card_of(snd_pcm_ioplug_t* io) { return static_cast<FakeCard*>(io->private_data); }

int fake_start(snd_pcm_ioplug_t* io) {
  auto* card = card_of(io);
  if (card->fail_start) return -card->fail_start;
  const auto now = monotonic_ns();
  if (card->first_start_ns < 0) card->first_start_ns = now;
  card->run_start_ns = now;
  card->run_origin = static_cast<std::uint64_t>(
      static_cast<unsigned __int128>(now - card->first_start_ns) * card->rate / 1'000'000'000u);
  card->running = true;
  card->hw_total = 0;
  card->arm_timer(true);
  card->log("start");
  return 0;
}

int fake_stop(snd_pcm_ioplug_t* io) {
  auto* card = card_of(io);
  if (!card->running) return 0;
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    // Whatever the clock consumed up to now reaches the "speaker"; the rest is discarded.
    const auto consumed = std::min(card->clock_frames(monotonic_ns()), card->appl_total);
    card->flush_playback(consumed);
  }
  card->running = false;
  card->arm_timer(false);
  card->log("stop");
  return 0;
}

snd_pcm_sframes_t report(FakeCard* card, std::uint64_t total) {
  card->hw_total = total;
  const std::uint64_t wrap = card->boundary ? card->boundary : card->io.buffer_size;
  return static_cast<snd_pcm_sframes_t>(total % wrap);
}

snd_pcm_sframes_t fake_pointer(snd_pcm_ioplug_t* io) {
  auto* card = card_of(io);
  if (!card->running) return report(card, card->hw_total);
  const auto clock = card->clock_frames(monotonic_ns());
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    const bool forced = card->xrun_after_ms >= 0 && !card->xrun_done &&
                        monotonic_ns() - card->first_start_ns >= card->xrun_after_ms * 1'000'000;
    if (forced || clock > card->appl_total + io->buffer_size) {
      card->xrun_done = card->xrun_done || forced;
      card->log("xrun");
      return -EPIPE;
    }
    return report(card, clock);
  }
  if (clock > card->appl_total && io->state != SND_PCM_STATE_DRAINING) {
    card->flush_playback(card->appl_total);
    card->log("xrun");
    return -EPIPE;
  }
  const auto consumed = std::min(clock, card->appl_total);
  card->flush_playback(consumed);
  return report(card, consumed);
}

snd_pcm_sframes_t fake_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  auto* card = card_of(io);
  const unsigned fb = card->frame_bytes;
  auto* base = static_cast<std::uint8_t*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    const std::uint64_t fixture_frames = card->fixture.size() / fb;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
      const std::uint64_t at = card->run_origin + card->appl_total + i;
      auto* dst = base + i * fb;
      if (at < fixture_frames) {
        std::memcpy(dst, card->fixture.data() + at * fb, fb);
      } else {
        snd_pcm_format_set_silence(card->format, dst, card->channels);
      }
    }
  } else if (!card->ring.empty()) {
    const std::uint64_t ring_frames = card->ring.size() / fb;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
      const std::uint64_t pos = (card->appl_total + i) % ring_frames;
      std::memcpy(card->ring.data() + pos * fb, base + i * fb, fb);
    }
  }
  card->appl_total += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int fake_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  auto* card = card_of(io);
  if (card->fail_hw_params) return -card->fail_hw_params;
  card->frame_bytes = static_cast<unsigned>(snd_pcm_format_physical_width(card->format) / 8 * card->channels);
  // The ring can hold a whole buffer plus the partial period in flight.
  card->ring.assign(std::size_t(io->buffer_size) * 2 * card->frame_bytes, 0);
  std::uint64_t boundary = io->buffer_size;
  while (boundary * 2 <= static_cast<std::uint64_t>(LONG_MAX) - io->buffer_size) boundary *= 2;
  card->boundary = boundary;
  char line[96];
  std::snprintf(line, sizeof line, "params %s %u %u period %lu buffer %lu",
                snd_pcm_format_name(card->format), card->rate, card->channels,
                static_cast<unsigned long>(io->period_size), static_cast<unsigned long>(io->buffer_size));
  card->log(line);
  return 0;
}

int fake_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  snd_pcm_uframes_t boundary = 0;
  if (snd_pcm_sw_params_get_boundary(params, &boundary) == 0 && boundary) card_of(io)->boundary = boundary;
  return 0;
}

int fake_prepare(snd_pcm_ioplug_t* io) {
  auto* card = card_of(io);
  card->running = false;
  card->arm_timer(false);
  card->appl_total = 0;
  card->hw_total = 0;
  card->flushed_total = 0;
  return 0;
}

int fake_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  auto* card = card_of(io);
  *revents = 0;
  if (nfds < 1) return 0;
  std::uint64_t ticks = 0;
  if (pfd[0].revents & POLLIN) {
    [[maybe_unused]] auto n = read(card->timer_fd, &ticks, sizeof ticks);
  }
  const auto clock = card->clock_frames(monotonic_ns());
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    if (!card->running) return 0;
    if (clock > card->appl_total + io->buffer_size) {
      *revents = POLLERR;
    } else if (clock >= card->appl_total + io->period_size) {
      *revents = POLLIN;
    }
  } else {
    const std::uint64_t consumed = card->running ? std::min(clock, card->appl_total) : 0;
    const std::uint64_t queued = card->appl_total - consumed;
    if (io->buffer_size - queued >= io->period_size) *revents = POLLOUT;
  }
  return 0;
}

int fake_close(snd_pcm_ioplug_t* io) {
  auto* card = card_of(io);
  card->log("close");
  if (card->timer_fd >= 0) close(card->timer_fd);
  if (card->events) std::fclose(card->events);
  if (card->playback_out) std::fclose(card->playback_out);
  delete card;
  return 0;
}

const snd_pcm_ioplug_callback_t k_fake_callbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = fake_start;
  cb.stop = fake_stop;
  cb.pointer = fake_pointer;
  cb.transfer = fake_transfer;
  cb.close = fake_close;
  cb.hw_params = fake_hw_params;
  cb.sw_params = fake_sw_params;
  cb.prepare = fake_prepare;
  cb.poll_revents = fake_poll_revents;
  return cb;
}();

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

int configure(FakeCard& card, snd_config_t* conf, int& fail_open, bool& broken) {
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    const char* text = nullptr;
    long number = 0;
    if (key == "format" && snd_config_get_string(n, &text) == 0) {
      card.format = snd_pcm_format_value(text);
      if (card.format == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    } else if (key == "rate" && snd_config_get_integer(n, &number) == 0) {
      card.rate = static_cast<unsigned>(number);
    } else if (key == "channels" && snd_config_get_integer(n, &number) == 0) {
      card.channels = static_cast<unsigned>(number);
    } else if (key == "capture" && snd_config_get_string(n, &text) == 0) {
      card.capture_path = text;
    } else if (key == "playback" && snd_config_get_string(n, &text) == 0) {
      card.playback_path = text;
    } else if (key == "events" && snd_config_get_string(n, &text) == 0) {
      card.events_path = text;
    } else if (key == "fail_open" && snd_config_get_integer(n, &number) == 0) {
      fail_open = static_cast<int>(number);
    } else if (key == "fail_hw_params" && snd_config_get_integer(n, &number) == 0) {
      card.fail_hw_params = static_cast<int>(number);
    } else if (key == "fail_start" && snd_config_get_integer(n, &number) == 0) {
      card.fail_start = static_cast<int>(number);
    } else if (key == "xrun_after_ms" && snd_config_get_integer(n, &number) == 0) {
      card.xrun_after_ms = number;
    } else if (key == "broken_constraints") {
      broken = snd_config_get_bool(n) > 0;
    } else {
      SNDERR("fakecard: unknown field %s", id);
      return -EINVAL;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(fakecard) {
  (void)root;
  auto* card = new FakeCard;
  int fail_open = 0;
  bool broken = false;
  int err = configure(*card, conf, fail_open, broken);
  if (err == 0 && fail_open) err = -fail_open;
  if (err == 0 && !card->events_path.empty()) card->events = std::fopen(card->events_path.c_str(), "a");
  if (err == 0 && stream == SND_PCM_STREAM_CAPTURE && !card->capture_path.empty() &&
      !read_file(card->capture_path, card->fixture)) {
    err = -ENOENT;
  }
  if (err == 0 && stream == SND_PCM_STREAM_PLAYBACK && !card->playback_path.empty()) {
    card->playback_out = std::fopen(card->playback_path.c_str(), "ab");
    if (!card->playback_out) err = -errno;
  }
  if (err == 0) {
    card->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (card->timer_fd < 0) err = -errno;
  }
  if (err < 0) {
    if (card->events) std::fclose(card->events);
    if (card->playback_out) std::fclose(card->playback_out);
    if (card->timer_fd >= 0) close(card->timer_fd);
    delete card;
    return err;
  }
  card->frame_bytes = static_cast<unsigned>(snd_pcm_format_physical_width(card->format) / 8 * card->channels);

  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "Kelo test sound card";
  card->io.callback = &k_fake_callbacks;
  card->io.private_data = card;
  card->io.poll_fd = card->timer_fd;
  card->io.poll_events = POLLIN;
  card->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  if (err < 0) {
    close(card->timer_fd);
    delete card;
    return err;
  }
  card->log("open");

  const unsigned k_access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  const unsigned format[] = {static_cast<unsigned>(card->format)};
  const unsigned fb = card->frame_bytes;
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_ACCESS, 2, k_access);
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
  if (broken) {
    // An empty channel range: every refinement of the configuration fails.
    snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_CHANNELS, 4, 2);
  } else {
    snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_CHANNELS, card->channels, card->channels);
  }
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_RATE, card->rate, card->rate);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * fb, card->rate * fb);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64 * fb, 4 * card->rate * fb);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);

  *pcmp = card->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(fakecard);

}  // extern "C"
