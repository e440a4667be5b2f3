// The kernel's command line: none needed; --port and --control-port for tests and side-by-side
// runs, --central-url for a central service other than the configured one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k27 {

struct CliArgs {
  std::optional<uint16_t> port;
  std::optional<uint16_t> control_port;
  std::optional<std::string> central_url;
  bool help = false;
  bool version = false;
};

// Nothing (and a message) for an unknown argument or a bad port.
std::optional<CliArgs> parse_cli(const std::vector<std::string>& args, std::string& error);
const char* cli_usage();

}  // namespace k27
