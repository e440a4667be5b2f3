// The hand-over between `voice_speak` workers and the one audio thread: an unbounded
// first-in first-out queue of playback jobs, and a one-shot reply per job.
#pragma once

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
