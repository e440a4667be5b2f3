#include "voice/voice_state.h"

#include <algorithm>
#include <system_error>

#include "voice/playback.h"

namespace k27 {

namespace voice {

std::uint64_t FetchAborts::enlist(std::uint64_t generation, Abort abort) {
  std::uint64_t ticket = 0;
  bool stale = false;
  {
    std::lock_guard lock(m_mutex);
    ticket = m_next_ticket++;
    m_entries.push_back({ticket, generation, abort});
    stale = generation < m_current;
  }
  if (stale) abort();
  return ticket;
}

void FetchAborts::release(std::uint64_t ticket) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& e) { return e.ticket == ticket; });
}

void FetchAborts::abort_older_than(std::uint64_t current) {
  std::vector<Abort> aborts;
  {
    std::lock_guard lock(m_mutex);
    m_current = std::max(m_current, current);
    for (const auto& e : m_entries) {
      if (e.generation < current) aborts.push_back(e.abort);
    }
  }
  for (auto& abort : aborts) abort();
}

}  // namespace voice

VoiceState::VoiceState() = default;

VoiceState::~VoiceState() {
  std::shared_ptr<voice::PlayQueue> sender;
  {
    std::lock_guard lock(m_sender_mutex);
    sender = std::move(m_sender);
  }
  if (!sender) return;
  // Only at the end of the process (or of a test): silence what plays, then let the thread end.
  stop_playback();
  sender->close();
  if (m_audio_thread.joinable()) m_audio_thread.join();
}

void VoiceState::stop_playback() {
  const std::uint64_t now = m_playback_generation->advance();
  m_fetch_aborts->abort_older_than(now);
}

std::shared_ptr<voice::PlayQueue> VoiceState::audio_sender() {
  std::lock_guard lock(m_sender_mutex);
  if (!m_sender) {
    auto queue = std::make_shared<voice::PlayQueue>();
    try {
      m_audio_thread = std::thread(voice::audio_thread, queue, m_playback_generation);
    } catch (const std::system_error&) {
      // No thread, no sender: the speak command reports the audio thread as unavailable.
      return nullptr;
    }
    m_sender = std::move(queue);
  }
  return m_sender;
}

}  // namespace k27
