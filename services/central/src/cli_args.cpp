/*
 * Turns the command line into a CliArgs, or into an error message at the first argument it cannot
 * accept. Values may follow as the next argument or after an equals sign, and ports and the public
 * URL are checked before they are stored. When an option is repeated, the last value wins.
 */
#include "cli_args.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace k27 {

namespace {

std::optional<uint16_t> parse_port(const std::string& text) {
  // Five digits at most keep v at 99999 or less, so it cannot overflow before the range check:
  // "65536" fails there, while "00080" gives 80.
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

std::optional<std::string> normalise_public_url(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  bool ok = (scheme == "http" || scheme == "https") && host && *host && !g_uri_get_userinfo(uri) &&
            !g_uri_get_query(uri) && !g_uri_get_fragment(uri) && (!path || !*path || std::string(path) == "/");
  std::string out;
  if (ok) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    // GLib returns an IPv6 host without its brackets, so they are put back: "::1" becomes "[::1]".
    // Without them the address would run into the port.
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    out = scheme + "://" + h;
    // GLib gives -1 when the URL names no port, and then none is added.
    if (int port = g_uri_get_port(uri); port > 0) out += ":" + std::to_string(port);
  }
  // host and path point into uri, so it is released only after out has been built from copies.
  g_uri_unref(uri);
  if (!ok) return std::nullopt;
  return out;
}

const char* cli_usage() {
  return "usage: k27-central [--port N] [--data DIR] [--public-url URL] [--control-port N] [--updates DIR]\n"
         "\n"
         "Reference central service of Kelo Code: sign-in and the users' machines, on 127.0.0.1.\n"
         "\n"
         "  --port N           listen on 127.0.0.1:N (default 4620; 0: any free port)\n"
         "  --data DIR         database and secrets (default $HOME/.k27-central)\n"
         "  --public-url URL   the base URL users reach it at, e.g. https://central.example.com\n"
         "  --updates DIR      serve the update feed (latest.json and installers) from DIR at /updates/\n"
         "                     (default http://127.0.0.1:<port>); its origin is allowed for CORS\n"
         "  --control-port N   also start the test-control API on 127.0.0.1:N (0: any free port)\n"
         "  --help             show this text\n"
         "  --version          print the version\n";
}

std::optional<CliArgs> parse_cli(const std::vector<std::string>& args, std::string& error) {
  CliArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a;
    std::string value;
    bool has_inline = false;
    // Splits at the first equals sign, so later ones stay in the value: "--data=a=b" gives
    // "--data" and "a=b". Arguments without the leading dashes are left whole.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_inline = true;
    }
    auto take_value = [&](const char* what) {
      if (has_inline) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs " + what;
        return false;
      }
      // Advancing i here makes the outer loop skip the argument just used as a value.
      value = args[++i];
      return true;
    };
    if (name == "--help" || name == "-h") {
      // Parsing goes on after this, so a bad argument later in the line still fails.
      out.help = true;
    } else if (name == "--version") {
      out.version = true;
    } else if (name == "--port" || name == "--control-port") {
      if (!take_value("a port number")) return std::nullopt;
      auto port = parse_port(value);
      if (!port) {
        error = name + ": '" + value + "' is not a port number (0-65535)";
        return std::nullopt;
      }
      if (name == "--port") out.port = *port;
      else out.control_port = *port;
    } else if (name == "--data") {
      if (!take_value("a folder")) return std::nullopt;
      // Needed because "--data=" counts as having a value, only an empty one.
      if (value.empty()) {
        error = "--data needs a folder";
        return std::nullopt;
      }
      out.data_dir = value;
    } else if (name == "--updates") {
      if (!take_value("a folder")) return std::nullopt;
      if (value.empty()) {
        error = "--updates needs a folder";
        return std::nullopt;
      }
      out.updates_dir = value;
    } else if (name == "--public-url") {
      if (!take_value("a URL")) return std::nullopt;
      auto url = normalise_public_url(value);
      if (!url) {
        error = "--public-url: '" + value + "' is not an http or https base URL (scheme://host[:port], no path)";
        return std::nullopt;
      }
      out.public_url = *url;
    } else {
      // Reports the argument as typed, including any part after the equals sign.
      error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace k27
