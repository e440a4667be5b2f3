/*
 * Moves the voice entries in behind the kernel ones; find_command takes the first match, so a
 * kernel entry would win a shared name.
 */
#include "app/command_table.h"

#include "lib/kernel_commands.h"
#include "voice/voice_commands.h"

namespace k27 {

CommandTable native_command_table(VoiceState& voice) {
  CommandTable table = kernel_commands();
  for (auto& command : voice_commands(voice)) table.push_back(std::move(command));
  return table;
}

}  // namespace k27
