#include "voice/voice_commands.h"

namespace k27 {

CommandTable voice_commands(VoiceState&) { return {}; }

}  // namespace k27
