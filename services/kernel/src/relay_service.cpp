/*
 * Trades an enrolment token for a machine token at the central service, stores the result and runs
 * the relay link with it. Both kinds of enrolment pass through enroll_with, which checks the token
 * and posts it; the answer arrives later in enrolled, which saves the secret, then the config
 * record, then starts the link. At the next start resume needs both of those pieces to open the
 * link again, and disconnect gives them up. The calls to the central and the link share one
 * SoupSession, so the link has to go before the session does.
 */
#include "relay_service.h"

#include <glib.h>

#include <cstdio>

#include "k27/token_prefixes.h"
#include "kernel.h"

namespace k27 {

namespace {

constexpr const char* k_machine_secret = "k27-relay-machine-token";
constexpr const char* k_default_central = "http://127.0.0.1:4620";

// Paths are appended with their own leading slash, so trailing ones go first: a base ending in
// `//` loses both, and an empty string stays empty.
std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// One JSON call to the central service; `done` gets the status (0: no answer) and the body.
void call_central(SoupSession* session, const char* method, const std::string& url, const Json* body,
                  const std::string& bearer, std::function<void(guint, Json)> done) {
  // soup_message_new gives null for a URL it cannot parse; `done` then runs before this function
  // returns, not later from the main loop.
  SoupMessage* msg = soup_message_new(method, url.c_str());
  if (!msg) {
    done(0, Json());
    return;
  }
  if (body) {
    std::string text = dump_json(*body);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  if (!bearer.empty()) {
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization", ("Bearer " + bearer).c_str());
  }
  // Keeps the message alive and the callback reachable until the answer arrives; the completion
  // lambda captures nothing, gets this through its data pointer and releases both.
  struct Call {
    SoupMessage* msg;
    std::function<void(guint, Json)> done;
  };
  auto* call = new Call{msg, std::move(done)};
  soup_session_send_and_read_async(
      session, msg, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        // Without bytes the exchange itself failed and the status is 0; an HTTP error such as 404
        // still yields bytes, if only empty ones, and keeps its own status.
        guint status = bytes ? soup_message_get_status(call->msg) : 0;
        Json json;
        if (bytes) {
          gsize size = 0;
          const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          // Text that is not JSON becomes a null Json, so callers test is_object() before reading
          // fields.
          json = parse_json(std::string(text ? text : "", size)).value_or(Json());
          g_bytes_unref(bytes);
        }
        g_clear_error(&error);
        call->done(status, std::move(json));
        g_object_unref(call->msg);
        delete call;
      },
      call);
}

}  // namespace

RelayService::RelayService(Kernel& kernel, std::optional<std::string> central_url_override)
    : m_kernel(kernel),
      m_central_override(std::move(central_url_override)),
      // Many browser streams may be open at once over one link, each a loopback request.
      m_session(soup_session_new_with_options("max-conns", 1024, "max-conns-per-host", 1024, "timeout", 0u,
                                              "idle-timeout", 60u, nullptr)),
      m_link(std::make_unique<RelayLink>(
          m_session, [&kernel] { return kernel.port(); }, kernel.secrets.server_token())) {}

RelayService::~RelayService() {
  // The link works on the session it was given, so it is destroyed before the session is aborted
  // and released.
  m_link.reset();
  soup_session_abort(m_session);
  g_object_unref(m_session);
}

std::string RelayService::central_url() const {
  if (m_central_override && !m_central_override->empty()) return trimmed_url(*m_central_override);
  std::string configured = m_kernel.config.central_url();
  return trimmed_url(configured.empty() ? k_default_central : configured);
}

void RelayService::resume() {
  const Json relay = m_kernel.config.doc().value("relay", Json());
  auto token = m_kernel.secrets.get(k_machine_secret);
  if (!relay.is_object() || !token || !token->is_string()) return;
  // The URL stored at enrolment wins over the current setting, because the token was issued by
  // that central.
  m_link->start(relay.value("url", central_url()), token->get<std::string>());
}

Json RelayService::status() const {
  const Json& doc = m_kernel.config.doc();
  return Json{{"connected", m_link->connected()},
              {"managed", doc.contains("managed")},
              {"enrolled", doc.contains("relay")}};
}

void RelayService::enroll(const Json& body, Done done) {
  if (m_kernel.config.doc().contains("managed")) {
    done(Outcome::fail(409, "relay_managed"));
    return;
  }
  enroll_with(body, Kind::Relay, std::move(done));
}

void RelayService::managed_enroll(const Json& body, Done done) { enroll_with(body, Kind::Company, std::move(done)); }

void RelayService::enroll_with(const Json& body, Kind kind, Done done) {
  auto typed = get_string(body, "token");
  if (!typed) {
    done(Outcome::invalid("token"));
    return;
  }
  std::string token = *typed;
  // A token of blanks only ends up empty: the first erase removes everything, and in the second
  // npos + 1 wraps to 0.
  token.erase(0, token.find_first_not_of(" \t\r\n"));
  token.erase(token.find_last_not_of(" \t\r\n") + 1);
  if (token.rfind(k_enroll_token_prefix, 0) != 0 || token.size() > 256) {
    done(Outcome::fail(400, "token_prefix", {{"prefix", std::string(k_enroll_token_prefix)}}));
    return;
  }
  const std::string url = central_url();
  Json request = {{"token", token},
                  {"kind", kind == Kind::Company ? "company" : "relay"},
                  {"hostname", g_get_host_name()},
                  {"os", "linux"}};
  call_central(m_session, "POST", url + "/machines/enroll", &request, "",
               [this, kind, url, done = std::move(done)](guint status, Json answer) {
                 if (status == 0) return done(Outcome::fail(502, "central_unreachable"));
                 if (status < 200 || status >= 300 || !answer.is_object() || !answer.contains("machineToken")) {
                   std::string reason = answer.is_object() ? answer.value("error", "") : "";
                   // 429 passes through and other refusals become 400; a 503 without an error text
                   // gives a 400 with reason "503".
                   return done(Outcome::fail(status == 429 ? 429 : 400, "enroll_refused",
                                             {{"reason", reason.empty() ? std::to_string(status) : reason}}));
                 }
                 enrolled(kind, url, answer, done);
               });
}

void RelayService::enrolled(Kind kind, const std::string& url, const Json& answer, Done done) {
  const std::string machine_token = answer.value("machineToken", "");
  const std::string org_name = answer.value("orgName", "");
  // A machine enrolled again leaves its earlier record behind at the central.
  if (auto old = m_kernel.secrets.get(k_machine_secret); old && old->is_string()) {
    const Json relay = m_kernel.config.doc().value("relay", Json::object());
    call_central(m_session, "DELETE", relay.value("url", url) + "/machines/self", nullptr, old->get<std::string>(),
                 [](guint, Json) {});
  }
  // The old token had to be read and used above, since this overwrites it.
  if (!m_kernel.secrets.set(k_machine_secret, machine_token)) return done(Outcome::fail(500, "internal_error"));
  Json change = {{"relay", {{"url", url}, {"orgName", org_name}, {"machineId", answer.value("machineId", "")}}}};
  if (kind == Kind::Company) {
    // With this record in the config, enroll and disconnect answer 409.
    change["managed"] = {{"url", url}, {"orgName", org_name}, {"etag", ""}, {"privacyLevel", "B"}};
  }
  auto applied = m_kernel.config.apply(change, ConfigSource::File);
  if (!applied.ok) return done(Outcome::fail(500, "internal_error"));
  m_link->start(url, machine_token);
  if (kind == Kind::Company) return done(Outcome::of(Json{{"orgName", org_name}}));
  done(Outcome::of(Json{{"ok", true}, {"machineId", answer.value("machineId", "")}}));
}

Outcome RelayService::disconnect() {
  const Json& doc = m_kernel.config.doc();
  if (doc.contains("managed")) return Outcome::fail(409, "relay_managed");
  m_link->stop();
  auto token = m_kernel.secrets.get(k_machine_secret);
  if (token && token->is_string()) {
    // The credential is forgotten here whether or not the central hears of it: without it the
    // machine can never open its link again, so it is unpublished either way.
    const Json relay = doc.value("relay", Json::object());
    call_central(m_session, "DELETE", relay.value("url", central_url()) + "/machines/self", nullptr,
                 token->get<std::string>(), [](guint, Json) {});
  }
  // The request above already carries the token in its own header, so the secret can go before the
  // central has answered.
  m_kernel.secrets.erase(k_machine_secret);
  m_kernel.config.apply(Json{{"relay", nullptr}}, ConfigSource::File);
  return Outcome::of(Json{{"ok", true}});
}

void RelayService::reset() { m_link->stop(); }

}  // namespace k27
