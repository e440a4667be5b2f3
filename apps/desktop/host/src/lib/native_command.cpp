/*
 * Scans in table order; the returned pointer refers into the table, so growing the table can
 * invalidate it.
 */
#include "lib/native_command.h"

namespace k27 {

const NativeCommand* find_command(const CommandTable& table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace k27
