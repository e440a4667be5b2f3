// The voice entries of the native command table.
#pragma once

#include "lib/native_command.h"
#include "voice/voice_state.h"

namespace k27 {

CommandTable voice_commands(VoiceState& state);

}  // namespace k27
