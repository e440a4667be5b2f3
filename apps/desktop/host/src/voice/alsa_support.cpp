/*
 * Replaces alsa-lib's error printer, once per process, with a function that drops each message,
 * and turns ALSA error codes into text.
 */
#include "voice/alsa_support.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace k27::voice {

namespace {
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void quiet_alsa_library() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_message); });
}

std::string alsa_error(int err) { return snd_strerror(err); }

}  // namespace k27::voice
