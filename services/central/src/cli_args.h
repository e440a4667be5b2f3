// The central service's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k27 {

struct CliArgs {
  uint16_t port = 4620;
  std::optional<std::string> data_dir;    // default: $HOME/.k27-central
  std::optional<std::string> public_url;  // scheme://host[:port]; default: http://127.0.0.1:<port>
  std::optional<uint16_t> control_port;
  std::optional<std::string> updates_dir;  // the static update feed served at /updates/
  bool help = false;
  bool version = false;
};

// Nothing (and a message) for an unknown argument or a bad value.
std::optional<CliArgs> parse_cli(const std::vector<std::string>& args, std::string& error);
// "http://host:port" from a base URL typed by the operator; nothing when it is not one.
std::optional<std::string> normalise_public_url(const std::string& text);
const char* cli_usage();

}  // namespace k27
