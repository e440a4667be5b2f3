/*
 * Start-up runs in a fixed order: command table, application context, then the shell, which takes
 * both by move. The context comes from a joined thread that reports through a ContextBuild on
 * run's own stack, and each failure along the way ends in fatal.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lib/bundle_config.h"
#include "app/command_table.h"
#include "shell/run_shell.h"
#include "voice/voice_state.h"

namespace k27 {

namespace {

constexpr std::size_t k_startup_stack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  // _Exit skips static destructors and atexit handlers and need not flush stdio, hence the
  // explicit flush before it.
  std::_Exit(101);
}

// Written by the builder thread and read by run only after pthread_join, so it needs no lock;
// `error` has meaning only while `context` is empty.
struct ContextBuild {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context(void* data) {
  auto* out = static_cast<ContextBuild*>(data);
  auto built = build_app_context(embedded_assets());
  if (built) out->context = std::move(*built);
  else out->error = built.error();
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  static VoiceState voice;  // one for the life of the process
  CommandTable commands = native_command_table(voice);

  // The context is built on its own thread with an 8 MiB stack; the main thread waits for it.
  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, k_startup_stack) != 0 ||
      pthread_create(&thread, &attr, build_context, &build) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::string line = "the generated application context failed during creation: " + build.error;
    fatal(line.c_str());
  }

  auto ran = shell::run_application(argc, argv, std::move(*build.context), std::move(commands));
  if (!ran) {
    std::string line = "error running Kelo Code: " + ran.error();
    fatal(line.c_str());
  }
  return 0;
}

}  // namespace k27
