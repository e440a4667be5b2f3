// Small pieces shared by the playback and capture code over ALSA.
#pragma once

#include <string>

namespace k27::voice {

// alsa-lib prints several "ALSA lib ..." lines on standard error for every failed open. Our
// errors already reach the page with the library's description, and a stream error must print
// our one "[voice] " line and nothing else, so the library's own printer is silenced.
void quiet_alsa_library();

std::string alsa_error(int err);

}  // namespace k27::voice
