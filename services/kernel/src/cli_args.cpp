#include "cli_args.h"

namespace k27 {

namespace {
std::optional<uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}
}  // namespace

const char* cli_usage() {
  return "usage: k27-kernel [--port N] [--control-port N] [--central-url URL]\n"
         "\n"
         "Reference kernel of Kelo Code: the local agent server on 127.0.0.1.\n"
         "Home: $HOME/.k27 (/tmp/.k27 without HOME); port from its config.json (default 4618).\n"
         "\n"
         "  --port N           listen on port N for this run (0: any free port), config unchanged\n"
         "  --control-port N   also start the test-control API on 127.0.0.1:N (0: any free port)\n"
         "  --central-url URL  the central service for remote access (default: centralUrl of config.json)\n"
         "  --help             show this text\n"
         "  --version          print the version\n";
}

std::optional<CliArgs> parse_cli(const std::vector<std::string>& args, std::string& error) {
  CliArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    std::string name = a;
    bool has_inline = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_inline = true;
    }
    if (name == "--help" || name == "-h") {
      out.help = true;
    } else if (name == "--version") {
      out.version = true;
    } else if (name == "--central-url") {
      if (!has_inline) {
        if (i + 1 >= args.size()) {
          error = name + " needs a URL";
          return std::nullopt;
        }
        value = args[++i];
      }
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        error = name + ": '" + value + "' is not an http:// or https:// URL";
        return std::nullopt;
      }
      out.central_url = value;
    } else if (name == "--port" || name == "--control-port") {
      if (!has_inline) {
        if (i + 1 >= args.size()) {
          error = name + " needs a port number";
          return std::nullopt;
        }
        value = args[++i];
      }
      auto port = parse_port(value);
      if (!port) {
        error = name + ": '" + value + "' is not a port number (0-65535)";
        return std::nullopt;
      }
      (name == "--port" ? out.port : out.control_port) = *port;
    } else {
      error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace k27
