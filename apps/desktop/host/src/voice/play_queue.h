// The hand-over between `voice_speak` workers and the one audio thread: an unbounded
// first-in first-out queue of playback jobs, and a one-shot reply per job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace k27::voice {

// Empty on success (played, stopped or skipped), the error text otherwise.
using PlayOutcome = std::optional<std::string>;

// One answer travels from the audio thread to the waiting worker. A sender dropped without
// answering closes the channel, so the waiter never blocks forever on a lost job.
class ReplyChannel {
 public:
  void send(PlayOutcome outcome);
  void close();
  // Empty when the channel closed without an answer.
  std::optional<PlayOutcome> wait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::optional<PlayOutcome> m_outcome;
  bool m_closed = false;
};

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel> channel) : m_channel(std::move(channel)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  void send(PlayOutcome outcome);

 private:
  std::shared_ptr<ReplyChannel> m_channel;
};

struct PlayJob {
  std::vector<std::uint8_t> wav;
  std::uint64_t generation = 0;
  ReplySender reply;
};

// The playback generation: raised by every stop, and able to wake the audio thread the moment it
// moves, so a stop does not wait for the next look at the clock.
class PlaybackGeneration {
 public:
  std::uint64_t load() const { return m_value.load(); }
  // Raises the generation by one and returns the new value.
  std::uint64_t advance();
  // Sleeps up to `timeout`; returns early, true, once the generation is no longer `mine`.
  bool wait_change(std::uint64_t mine, std::chrono::milliseconds timeout);

 private:
  std::atomic<std::uint64_t> m_value{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

class PlayQueue {
 public:
  // False when the queue is closed: the audio thread is gone or going.
  bool send(PlayJob job);
  // Blocks for the next job; empty once the queue is closed and drained.
  std::optional<PlayJob> receive();
  void close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<PlayJob> m_jobs;
  bool m_closed = false;
};

}  // namespace k27::voice
