/*
 * Carries jobs to the audio thread and answers back. Shared state changes under a mutex and
 * sleepers test it as a predicate, so a signal sent before a wait began is not lost.
 */
#include "voice/play_queue.h"

namespace k27::voice {

void ReplyChannel::send(PlayOutcome outcome) {
  {
    std::lock_guard lock(m_mutex);
    if (m_outcome || m_closed) return;
    m_outcome = std::move(outcome);
  }
  m_cv.notify_all();
}

void ReplyChannel::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_cv.notify_all();
}

// An outer value holding an empty inner one means success; an empty outer one means closed
// unanswered. An answer sent before the close is still returned.
std::optional<PlayOutcome> ReplyChannel::wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_outcome.has_value() || m_closed; });
  return m_outcome;
}

ReplySender::~ReplySender() {
  if (m_channel) m_channel->close();
}

void ReplySender::send(PlayOutcome outcome) {
  if (!m_channel) return;
  m_channel->send(std::move(outcome));
  // Letting go of the channel makes a second send do nothing and keeps the destructor from closing
  // it.
  m_channel.reset();
}

std::uint64_t PlaybackGeneration::advance() {
  std::uint64_t now = 0;
  {
    // Under the lock, so a waiter between its check and its sleep cannot miss the change.
    std::lock_guard lock(m_mutex);
    now = m_value.fetch_add(1) + 1;
  }
  m_cv.notify_all();
  return now;
}

bool PlaybackGeneration::wait_change(std::uint64_t mine, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return m_value.load() != mine; });
}

bool PlayQueue::send(PlayJob job) {
  {
    std::lock_guard lock(m_mutex);
    // A refused job is destroyed with its reply, which closes the channel and wakes its waiter.
    if (m_closed) return false;
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_one();
  return true;
}

std::optional<PlayJob> PlayQueue::receive() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return !m_jobs.empty() || m_closed; });
  if (m_jobs.empty()) return std::nullopt;
  PlayJob job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return job;
}

void PlayQueue::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_cv.notify_all();
}

}  // namespace k27::voice
