// One agent process and the JSON-RPC 2.0 conversation on its stdio: one JSON message per line,
// each at most k_max_message_bytes. The process runs in its own process group so that ending it
// also ends whatever it started (some agents run their real work in a grandchild and do not exit
// when their stdin closes). Nothing here knows what the messages mean; the agent session does.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

struct ProcessLaunch {
  std::vector<std::string> argv;  // argv[0] is an absolute path
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, the whole environment
};

class RpcChannel {
 public:
  // A longer line is a broken agent: it is ended rather than letting it grow the kernel's memory.
  static constexpr size_t k_max_message_bytes = 4 * 1024 * 1024;
  // Time an agent gets between the polite end of its process group and the forced one.
  static constexpr unsigned k_kill_grace_ms = 1000;
  // The error code of the replies still pending when the channel breaks (the fault handler
  // hears the same reason right after).
  static constexpr int k_broken_code = -32099;

  struct Handlers {
    std::function<void(const std::string& method, const Json& params, const Json& id)> request;
    std::function<void(const std::string& method, const Json& params)> notification;
    // The process ended, or broke the protocol and was ended. Called once; pending replies have
    // already been answered with an error carrying the same reason.
    std::function<void(const std::string& reason)> fault;
    // Every line in ("in"), out ("out") and on stderr ("stderr"), for the protocol log.
    std::function<void(const char* direction, const std::string& text)> log;
  };
  // Exactly one of result and error is set; error is {code, message}.
  using Reply = std::function<void(const Json* result, const Json* error)>;

  explicit RpcChannel(Handlers handlers);
  // Ends the process group and drops every callback.
  ~RpcChannel();
  RpcChannel(const RpcChannel&) = delete;
  RpcChannel& operator=(const RpcChannel&) = delete;

  bool start(const ProcessLaunch& launch, std::string& error);
  void request(const std::string& method, Json params, Reply reply);
  void notify(const std::string& method, Json params);
  void respond(const Json& id, Json result);
  void respond_error(const Json& id, int code, const std::string& message);
  // Ends the agent as misbehaving: pending replies and the fault handler hear `reason`.
  void fail(const std::string& reason);
  pid_t pid() const;

  // Forces every agent process group this kernel started and has not seen end yet; called
  // once when the kernel stops, so that no agent outlives it.
  static void kill_all_now();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace k27
