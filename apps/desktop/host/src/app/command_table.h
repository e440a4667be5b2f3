// The application's native command table: the kernel commands, then the voice commands.
#pragma once

#include "lib/native_command.h"
#include "voice/voice_state.h"

namespace k27 {

CommandTable native_command_table(VoiceState& voice);

}  // namespace k27
