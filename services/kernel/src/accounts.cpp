/*
 * Connects, lists, seeds and removes engine accounts and reports what they spent today. connect
 * puts a job in m_jobs, and timers on the GLib main loop move it on: an API key goes through
 * verifying to done, while a subscription stops at waiting_login until login_page receives the
 * form. From there it goes to verifying, for claude only after connect_code has accepted the code
 * shown on the page. complete turns the job into a stored account. Jobs live in memory, have at
 * most one pending timer each, and stay there until they are cancelled or reset.
 */
#include "accounts.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>

#include "k27/clock.h"
#include "k27/security.h"
#include "kernel.h"
#include "messages.h"

namespace k27 {

namespace {

bool valid_engine(const std::string& e) {
  // The size test refuses a bare acp: with no name after it.
  return e == "claude" || e == "codex" || e == "gemini" || (e.rfind("acp:", 0) == 0 && e.size() > 4);
}

// Text made only of whitespace becomes empty, so callers can treat a blank field like a missing
// one.
std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Both quote marks are escaped too, so the result also fits inside an attribute value.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Needs eight hex digits from random_hex: 9f3a07bc becomes K27-9F3A-07BC.
std::string login_code() {
  std::string hex = random_hex(4);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return "K27-" + hex.substr(0, 4) + "-" + hex.substr(4, 4);
}

}  // namespace

// A pending timer holds a raw pointer to this service, so each one must be removed before the
// object goes away.
AccountService::~AccountService() {
  for (auto& [id, job] : m_jobs)
    if (job.timer) g_source_remove(job.timer);
}

Json AccountService::list() {
  Json out = Json::array();
  for (auto& a : m_kernel.store.all("accounts")) out.push_back(std::move(a));
  return out;
}

// The account is looked up first so that an unknown id gives 404 instead of ok. Its stored key is
// erased along with the record.
Outcome AccountService::remove(const std::string& id) {
  for (const auto& a : m_kernel.store.all("accounts")) {
    if (a.value("id", "") != id) continue;
    m_kernel.store.remove("accounts", id);
    m_kernel.secrets.erase("account:" + id);
    // The engine's login profile stays on disk so the account can be connected again.
    return Outcome::of(Json{{"ok", true}});
  }
  return Outcome::fail(404, "account_not_found");
}

// Builds the view of a job that clients poll. Optional fields appear only when they mean
// something, and neither the login code nor the API key is copied into it.
Json AccountService::job_json(const Job& job) const {
  Json out = {{"id", job.id}, {"phase", job.phase}, {"label", job.label}};
  if (!job.url.empty()) out["url"] = job.url;
  if (job.phase == "done" && job.kind == "subscription")
    out["identity"] = Json{{"email", job.email}, {"plan", "simulated"}};
  if (job.phase == "failed") out["error"] = job.error;
  return out;
}

// All checks run before a job is created, so a refused request leaves nothing behind. The reply
// still shows the phase starting, because the first timer fires 150 ms later.
Outcome AccountService::connect(const Json& body) {
  auto engine = get_string(body, "engine");
  if (!engine || !valid_engine(*engine)) return Outcome::invalid("engine");
  std::string label = trim(get_string(body, "label").value_or(""));
  if (label.empty()) return Outcome::invalid("label");
  auto kind = get_string(body, "kind");
  if (!kind || (*kind != "subscription" && *kind != "api_key")) return Outcome::invalid("kind");
  std::string key = trim(get_string(body, "apiKey").value_or(""));
  if (*kind == "api_key" && key.empty()) return Outcome::fail(400, "api_key_required");

  Job job;
  job.id = new_id();
  job.nonce = random_hex(16);
  job.engine = *engine;
  job.label = label;
  job.kind = *kind;
  job.api_key = key;
  // Copied before the move below, after which job.id can no longer be relied on.
  const std::string id = job.id;
  m_jobs[id] = std::move(job);
  if (*kind == "api_key") advance_later(id, 150, "verifying");
  else advance_later(id, 150, "waiting_login");
  return Outcome::of(job_json(m_jobs[id]));
}

// Schedules the next phase of a job and replaces a timer that is still pending. The id must belong
// to an existing job, since the lookup with [] would otherwise create an empty one.
void AccountService::advance_later(const std::string& id, guint ms, std::string phase) {
  struct Ticket {
    AccountService* self;
    std::string id;
    std::string phase;
  };
  auto& job = m_jobs[id];
  if (job.timer) g_source_remove(job.timer);
  job.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        // The ticket carries the id and not a pointer to the job, so a job that has left the map
        // simply ends the timer.
        auto it = t->self->m_jobs.find(t->id);
        if (it == t->self->m_jobs.end()) return G_SOURCE_REMOVE;
        Job& job = it->second;
        // This source ends when the callback returns, so its id is cleared first. Otherwise the
        // nested advance_later call, or a later cancel, would try to remove a source by an
        // outdated id.
        job.timer = 0;
        if (job.phase == "done" || job.phase == "failed") return G_SOURCE_REMOVE;
        job.phase = t->phase;
        if (t->phase == "waiting_login") {
          // login_page compares the nonce at the end of this path, so knowing the job id alone
          // does not open the page.
          job.url = "http://127.0.0.1:" + std::to_string(t->self->m_kernel.port()) + "/connect-login/" + job.id + "/" +
                    job.nonce;
          // The real kernel opens the engine's login page itself; under test control nothing is opened.
          if (!t->self->m_kernel.test_mode()) g_app_info_launch_default_for_uri(job.url.c_str(), nullptr, nullptr);
        } else if (t->phase == "verifying") {
          // An API key job thus finishes about 450 ms after connect: 150 ms to reach verifying and
          // 300 ms more to reach done.
          t->self->advance_later(job.id, 300, "done");
        } else if (t->phase == "done") {
          t->self->complete(job);
        }
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, id, std::move(phase)}, [](gpointer p) { delete static_cast<Ticket*>(p); });
}

// Runs in the timer callback that has just set the phase to done. A refused key changes it to
// failed before the callback returns, so no poll on the main loop sees the earlier value.
void AccountService::complete(Job& job) {
  if (job.kind == "api_key") {
    // No provider is called: a key is accepted when it looks like one.
    bool plausible = job.api_key.size() >= 8 &&
                     std::none_of(job.api_key.begin(), job.api_key.end(), [](unsigned char c) { return c <= ' '; });
    // At least eight characters, none of them a space or control character: sk-12345 passes, while
    // sk-12 345 fails despite being longer.
    if (!plausible) {
      job.phase = "failed";
      job.error = message(m_kernel.lang(), "api_key_invalid");
      // A failed job stays in m_jobs, so the key is wiped from it here, as it is below once the
      // key has been stored.
      job.api_key.clear();
      return;
    }
  }
  const std::string account_id = new_id();
  Json account = {{"id", account_id}, {"engine", job.engine}, {"label", job.label}, {"kind", job.kind},
                  {"status", "active"}, {"createdAt", now_ms()}};
  if (job.kind == "api_key") {
    // The account record gets only a reference to the key. The entry name must stay the same as
    // the one remove erases.
    m_kernel.secrets.set("account:" + account_id, Json{{"apiKey", job.api_key}});
    account["keychainRef"] = "secrets.json#account:" + account_id;
    job.api_key.clear();
  } else {
    std::string engine_dir = job.engine;
    // Colons are replaced for the folder name: engine acp:foo with an id starting 1a2b3c4d gives
    // acp-foo-1a2b3c4d. Mode 0700 limits the folder to its owner.
    std::replace(engine_dir.begin(), engine_dir.end(), ':', '-');
    std::string dir = m_kernel.home.profiles_dir() + "/" + engine_dir + "-" + account_id.substr(0, 8);
    g_mkdir_with_parents(dir.c_str(), 0700);
    account["profileDir"] = dir;
  }
  m_kernel.store.put("accounts", account_id, account["createdAt"], account);
  job.phase = "done";
}

Outcome AccountService::connect_status(const std::string& id) const {
  auto it = m_jobs.find(id);
  if (it == m_jobs.end()) return Outcome::fail(404, "job_not_found");
  return Outcome::of(job_json(it->second));
}

Outcome AccountService::connect_code(const std::string& id, const Json& body) {
  auto it = m_jobs.find(id);
  if (it == m_jobs.end()) return Outcome::fail(404, "job_not_found");
  Job& job = it->second;
  std::string code = trim(get_string(body, "code").value_or(""));
  if (code.empty()) return Outcome::invalid("code");
  if (job.phase != "waiting_code") return Outcome::fail(409, "code_not_expected");
  // There is a single attempt: a wrong code fails the job for good and the user has to connect
  // again. A blank code is refused earlier and leaves the job waiting.
  if (!token_equals(code, job.code)) {
    job.phase = "failed";
    job.error = message(m_kernel.lang(), "code_invalid");
    return Outcome::of(job_json(job));
  }
  job.phase = "verifying";
  advance_later(id, 300, "done");
  return Outcome::of(job_json(job));
}

Outcome AccountService::connect_cancel(const std::string& id) {
  auto it = m_jobs.find(id);
  if (it == m_jobs.end()) return Outcome::fail(404, "job_not_found");
  // The timer id is stored in the job, so it has to be used before the erase.
  if (it->second.timer) g_source_remove(it->second.timer);
  m_jobs.erase(it);
  return Outcome::of(Json{{"ok", true}});
}

// Handles GET and POST in one pass: a POST first moves the job on, then the page is chosen by the
// resulting phase. The answer to the form therefore already shows the code or the closing message.
HttpResponse AccountService::login_page(const std::string& job_id, const std::string& nonce, const Request& req) {
  auto it = m_jobs.find(job_id);
  const bool en = m_kernel.lang() == "en";
  HttpResponse page;
  page.content_type = "text/html; charset=utf-8";
  // The policy blocks scripts and outside resources; the inline style block and the form each
  // depend on their own exception. The other headers keep the code out of caches and the nonce out
  // of referrers.
  page.headers = {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"},
                  {"Cache-Control", "no-store"},
                  {"Referrer-Policy", "no-referrer"}};
  auto wrap = [&](const std::string& inner) {
    return "<!doctype html><html lang=\"" + std::string(en ? "en" : "es") +
           "\"><head><meta charset=\"utf-8\"><title>Kelo Code</title><style>body{font-family:sans-serif;max-width:32rem;"
           "margin:4rem auto;padding:0 1rem}code{font-size:1.6rem}</style></head><body>" +
           inner + "</body></html>";
  };
  // An unknown job, a wrong nonce and a failed job get the same 404 page, so the answer does not
  // tell them apart.
  if (it == m_jobs.end() || !token_equals(nonce, it->second.nonce) || it->second.phase == "failed") {
    page.status = 404;
    page.body = wrap(en ? "<p>This login link is no longer valid.</p>" : "<p>Este enlace de inicio de sesión ya no es válido.</p>");
    return page;
  }
  Job& job = it->second;
  const std::string engine = html_escape(job.engine);
  // Because of the phase check, sending the form again, for example by reloading, changes nothing
  // and shows the same code.
  if (req.method == "POST" && job.phase == "waiting_login") {
    // The form posts email=<text>, URL-encoded.
    std::string email = "demo@localhost";
    GHashTable* form = g_uri_parse_params(req.body.c_str(), static_cast<gssize>(req.body.size()), "&",
                                          G_URI_PARAMS_WWW_FORM, nullptr);
    if (form) {
      // A missing or empty field keeps the default. The value is copied because the table that
      // owns it is released next.
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(form, "email")); v && *v) email = trim(v);
      g_hash_table_unref(form);
    }
    job.email = email.substr(0, 200);
    if (job.engine == "claude") {
      job.code = login_code();
      job.phase = "waiting_code";
    } else {
      job.phase = "verifying";
      advance_later(job.id, 300, "done");
    }
  }
  if (job.phase == "waiting_code") {
    page.body = wrap((en ? "<h1>Almost there</h1><p>Copy this code into Kelo Code:</p>"
                         : "<h1>Casi listo</h1><p>Copia este código en Kelo Code:</p>") +
                     std::string("<p><code>") + html_escape(job.code) + "</code></p>" +
                     (en ? "<p><small>Simulated login of the reference kernel.</small></p>"
                         : "<p><small>Inicio de sesión simulado del kernel de referencia.</small></p>"));
  } else if (job.phase == "waiting_login") {
    page.body = wrap((en ? "<h1>Sign in to " : "<h1>Inicia sesión en ") + engine + "</h1>" +
                     (en ? "<p>This is the reference kernel's simulated login: no account is contacted.</p>"
                         : "<p>Este es el inicio de sesión simulado del kernel de referencia: no se contacta ninguna cuenta.</p>") +
                     "<form method=\"post\"><label>Email <input name=\"email\" type=\"email\" value=\"demo@localhost\"></label> "
                     "<button type=\"submit\">" + (en ? "Sign in" : "Iniciar sesión") + "</button></form>");
  } else {
    page.body = wrap(en ? "<h1>Done</h1><p>You can go back to Kelo Code.</p>"
                        : "<h1>Listo</h1><p>Ya puedes volver a Kelo Code.</p>");
  }
  return page;
}

Outcome AccountService::window(const std::string& id) {
  for (const auto& a : m_kernel.store.all("accounts")) {
    if (a.value("id", "") != id) continue;
    // Accounts of another kind have no windows; they get an empty object and not an error.
    if (a.value("kind", "") != "subscription") return Outcome::of(Json::object());
    // Simulated windows: today's spending of the account against a nominal allowance.
    double spent = 0;
    for (const auto& row : m_kernel.store.usage_rows(today()))
      if (row.account_id == id) spent += row.cost_usd;
    auto pct = [](double v) { return std::min(100.0, std::round(v * 10) / 10); };
    const int64_t now = now_ms();
    // Both windows use today's spending, against 10 and 70 dollars: 2.5 spent gives 25 and 3.6
    // percent, and pct caps the result at 100. The reset times are counted from the moment of the
    // call, so they move with each request.
    return Outcome::of(Json{{"fiveHour", {{"utilization", pct(spent / 10.0 * 100)}, {"resetsAt", now + 5 * 3600 * 1000LL}}},
                            {"sevenDay", {{"utilization", pct(spent / 70.0 * 100)}, {"resetsAt", now + 7 * 86400 * 1000LL}}}});
  }
  return Outcome::fail(404, "account_not_found");
}

Outcome AccountService::usage() {
  const std::string day = today();
  Json rows = Json::array();
  double total = 0;
  for (const auto& r : m_kernel.store.usage_rows(day)) {
    rows.push_back(Json{{"account_id", r.account_id}, {"cost_usd", std::round(r.cost_usd * 1e6) / 1e6}, {"turns", r.turns}});
    // Adds the unrounded cost, so rounding errors of the rows do not build up. The rounded rows
    // may therefore differ slightly from the total.
    total += r.cost_usd;
  }
  return Outcome::of(Json{{"todayUsd", std::round(total * 1e6) / 1e6}, {"rows", rows}});
}

// Stores an account directly, without a job. Only the engine is required; no key is saved and no
// profile folder is created, and the optional fields are copied as given.
Outcome AccountService::seed(const Json& a) {
  auto engine = get_string(a, "engine");
  if (!engine || !valid_engine(*engine)) return Outcome::invalid("accounts.engine");
  Json account = {{"id", get_string(a, "id").value_or(new_id())},
                  {"engine", *engine},
                  {"label", get_string(a, "label").value_or(*engine)},
                  {"kind", get_string(a, "kind").value_or("subscription")},
                  {"status", get_string(a, "status").value_or("active")},
                  {"createdAt", get_int(a, "createdAt").value_or(now_ms())}};
  for (const char* k : {"profileDir", "keychainRef", "rateLimitedUntil"})
    if (a.contains(k)) account[k] = a[k];
  m_kernel.store.put("accounts", account["id"], account["createdAt"], account);
  return Outcome::of(account);
}

void AccountService::reset() {
  // Timers go first, because their ids are lost once the map is cleared. Stored accounts are not
  // touched.
  for (auto& [id, job] : m_jobs)
    if (job.timer) g_source_remove(job.timer);
  m_jobs.clear();
}

}  // namespace k27
