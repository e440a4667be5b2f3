// k27-kernel: runs the reference kernel until SIGTERM or SIGINT.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "agent/rpc_channel.h"
#include "cli_args.h"
#include "home.h"
#include "kernel.h"
#include "version.h"

namespace {

struct Stopper {
  GMainLoop* loop;
  k27::Kernel* kernel;
  bool stopping = false;
};

gboolean on_signal(gpointer data) {
  auto* s = static_cast<Stopper*>(data);
  if (s->stopping) return G_SOURCE_CONTINUE;
  s->stopping = true;
  s->kernel->shutdown();
  // A short grace period lets the open streams carry server.shutdown out.
  g_timeout_add(150, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, s->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto cli = k27::parse_cli(args, error);
  if (!cli) {
    std::fprintf(stderr, "k27-kernel: %s\n%s", error.c_str(), k27::cli_usage());
    return 2;
  }
  if (cli->help) {
    std::fputs(k27::cli_usage(), stdout);
    return 0;
  }
  if (cli->version) {
    std::printf("k27-kernel %s\n", k27::k_kernel_version);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  // Everything the kernel writes under its home (database, attachments, profiles) is the user's alone.
  umask(077);

  k27::Kernel kernel(k27::KernelOptions{k27::KernelHome::default_root(), cli->port, cli->control_port, cli->central_url});
  if (!kernel.start(error)) {
    std::fprintf(stderr, "k27-kernel: %s\n", error.c_str());
    return 1;
  }
  std::printf("k27-kernel %s listening on http://127.0.0.1:%u", k27::k_kernel_version, kernel.port());
  if (auto cp = kernel.control_port()) std::printf(" control http://127.0.0.1:%u", *cp);
  std::printf(" home %s\n", kernel.home.root().c_str());
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Stopper stopper{loop, &kernel};
  g_unix_signal_add(SIGTERM, on_signal, &stopper);
  g_unix_signal_add(SIGINT, on_signal, &stopper);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Agents asked to stop during the grace period are forced now: none outlives the kernel.
  k27::RpcChannel::kill_all_now();
  std::printf("k27-kernel stopped\n");
  return 0;
}
