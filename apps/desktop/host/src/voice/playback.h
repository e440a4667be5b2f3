// The one audio thread: it owns the default output device for the life of the process and plays
// fetched sentences one after another, first in, first out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice/play_queue.h"

namespace k27::voice {

// Runs until the queue is closed. A job whose generation is no longer current is answered with
// success without playing; a raised generation silences the sentence being played.
void audio_thread(std::shared_ptr<PlayQueue> queue, std::shared_ptr<PlaybackGeneration> generation);

}  // namespace k27::voice
