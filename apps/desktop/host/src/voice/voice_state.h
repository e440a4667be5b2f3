// The process-wide voice state shared by every voice command for the life of the process: the
// capture stop flags, the playback generation, the audio job sender and the speech fetches that a
// stop must abort.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "voice/play_queue.h"

namespace k27 {

namespace voice {

// Speech fetches still running, each with the generation it belongs to, so that a stop can abort
// them instead of waiting for a kernel that may never answer.
class FetchAborts {
 public:
  using Abort = std::function<void()>;
  // Returns a ticket for `release`. Aborts at once when a stop has already moved past the
  // generation, which closes the gap between reading the generation and enlisting.
  std::uint64_t enlist(std::uint64_t generation, Abort abort);
  void release(std::uint64_t ticket);
  // Aborts every fetch that belongs to a generation older than `current`.
  void abort_older_than(std::uint64_t current);

 private:
  struct Entry {
    std::uint64_t ticket;
    std::uint64_t generation;
    Abort abort;
  };
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  std::uint64_t m_next_ticket = 1;
  std::uint64_t m_current = 0;
};

}  // namespace voice

class VoiceState {
 public:
  VoiceState();
  ~VoiceState();
  VoiceState(const VoiceState&) = delete;
  VoiceState& operator=(const VoiceState&) = delete;

  // Shared handles: a running capture keeps its own, whatever happens to the state.
  std::shared_ptr<std::atomic<bool>> listen_stop() const { return m_listen_stop; }
  std::shared_ptr<std::atomic<bool>> monitor_stop() const { return m_monitor_stop; }

  std::uint64_t playback_generation() const { return m_playback_generation->load(); }
  // Raises the generation, which silences the current sentence and skips every queued one, and
  // aborts the speech fetches of the older generations.
  void stop_playback();

  // The job sender, starting the audio thread on first use.
  std::shared_ptr<voice::PlayQueue> audio_sender();

  // Shared, like the flags: a fetch still running when the process winds down keeps it alive.
  std::shared_ptr<voice::FetchAborts> fetch_aborts() const { return m_fetch_aborts; }

 private:
  std::shared_ptr<std::atomic<bool>> m_listen_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> m_monitor_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<voice::PlaybackGeneration> m_playback_generation = std::make_shared<voice::PlaybackGeneration>();
  std::mutex m_sender_mutex;
  std::shared_ptr<voice::PlayQueue> m_sender;
  std::thread m_audio_thread;
  std::shared_ptr<voice::FetchAborts> m_fetch_aborts = std::make_shared<voice::FetchAborts>();
};

}  // namespace k27
