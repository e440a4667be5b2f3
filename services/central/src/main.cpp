// k27-central: runs the central service until SIGTERM or SIGINT.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "central.h"
#include "cli_args.h"
#include "version.h"

namespace {

// GLib calls this from the main loop and not inside the signal handler itself, so it may use
// ordinary GLib calls.
gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Exits with 2 for bad arguments or no data folder, 1 when the service cannot start, and 0 after
// help, version or a normal stop.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto cli = k27::parse_cli(args, error);
  if (!cli) {
    std::fprintf(stderr, "k27-central: %s\n%s", error.c_str(), k27::cli_usage());
    return 2;
  }
  if (cli->help) {
    std::fputs(k27::cli_usage(), stdout);
    return 0;
  }
  if (cli->version) {
    std::printf("k27-central %s\n", k27::k_central_version);
    return 0;
  }
  auto data = cli->data_dir ? cli->data_dir : k27::DataDir::default_root();
  if (!data) {
    std::fprintf(stderr, "k27-central: HOME is not set; say where to keep the data with --data DIR\n");
    return 2;
  }
  // Otherwise writing to a connection that the other side has closed would kill the whole process.
  signal(SIGPIPE, SIG_IGN);
  // The database and the secrets file are the operator's alone.
  umask(077);

  k27::Central central(k27::CentralOptions{*data, cli->port, cli->control_port, cli->public_url, cli->updates_dir});
  if (!central.start(error)) {
    std::fprintf(stderr, "k27-central: %s\n", error.c_str());
    return 1;
  }
  std::printf("k27-central %s listening on http://127.0.0.1:%u", k27::k_central_version, central.port());
  if (auto cp = central.control_port()) std::printf(" control http://127.0.0.1:%u", *cp);
  std::printf(" public %s data %s\n", central.public_url().c_str(), central.data_root().c_str());
  // Output to a pipe or file is buffered, and without this the line could stay unseen while the
  // loop runs.
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // A signal caught before the loop runs stays pending and stops it as soon as it starts.
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  std::printf("k27-central stopped\n");
  return 0;
}
