// The demonstration answer of the built-in agent, given when no test script is queued: a short
// Markdown reply that shows every part of the chat (streamed text, a tool call with output, an
// approval when the policy asks, a code block) and says plainly that no model is behind it.
#pragma once

#include <string>
#include <vector>

#include "agent/script.h"

namespace k27 {

struct DemoRequest {
  std::string text;
  std::string engine;
  std::string cwd;
  std::string lang;
};

std::vector<Step> demo_steps(const DemoRequest& request);
// The engine's own name for its shell tool.
std::string shell_tool_name(const std::string& engine);
// Cuts text into streaming-sized pieces, never inside a UTF-8 sequence.
std::vector<std::string> stream_pieces(const std::string& text, size_t size);

}  // namespace k27
