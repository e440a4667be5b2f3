// Sign-in: password and company-token sign-in, company registration, the session check,
// password setting and sign-out. Password hashing runs on a worker; everything that reads or
// writes records runs on the main loop.
#include <algorithm>
#include <cctype>
#include <memory>

#include "k27/clock.h"
#include "k27/token_prefixes.h"
#include "messages.h"
#include "routes/routes.h"
#include "text.h"
#include "worker.h"

namespace k27 {

namespace {

// The failure for a new password that breaks the length rules, or nothing.
std::optional<HttpResponse> password_rule_failure(const std::string& password) {
  // Both limits are inclusive: a password of exactly k_max_password_bytes, or of exactly
  // k_min_password_chars, passes. The byte check comes first, so password_chars is not given an
  // overlong text.
  if (password.size() > k_max_password_bytes) return central_error(400, "password_too_long");
  if (password_chars(password) < k_min_password_chars) {
    return central_error(400, "password_too_short", {{"min", std::to_string(k_min_password_chars)}});
  }
  return std::nullopt;
}

// Opens a session for the user and writes the answer every sign-in shares.
HttpResponse session_answer(Central& c, const User& user, SignInVia via, bool must_set_password) {
  int64_t expires_at = 0;
  // An empty token means the session was not opened. The expiry comes back through the last
  // argument, so it can only be read after this call.
  std::string token =
      c.records->sessions.open(user.id, via, must_set_password, now_ms(), c.settings.session_ttl_ms, &expires_at);
  if (token.empty()) return central_error(500, "internal_error");
  Json out = user.identity();
  out["sessionToken"] = token;
  out["expiresAt"] = expires_at;
  out["mustSetPassword"] = must_set_password;
  return HttpResponse::ok(out);
}

// 429 when the account or the address used up its attempts; otherwise counts this attempt.
std::optional<HttpResponse> count_attempt(Central& c, const std::string& account, const std::string& address) {
  const int64_t now = now_ms();
  // One clock reading serves both counters, and the longer wait wins: 3000 ms for the address and
  // 5000 ms for the account refuse with 5000. An empty account or address is skipped, which is how
  // callers count against just one of the two.
  int64_t wait = address.empty() ? 0 : c.address_attempts.wait_ms(address, now);
  if (!account.empty()) wait = std::max(wait, c.account_attempts.wait_ms(account, now));
  // A refused attempt returns before the recording below, so it is not counted itself.
  if (wait > 0) return too_many_attempts(wait);
  // The attempt is recorded before its outcome is known. Callers take it back on success, with
  // clear for an account and forgive_one for an address.
  if (!account.empty()) c.account_attempts.record(account, now);
  if (!address.empty()) c.address_attempts.record(address, now);
  return std::nullopt;
}

// Works in three steps: check the input and look the user up, verify the hash on the worker, then
// answer from the second function. The function returns before the answer exists, so each path
// replies through ex.
void login(Central& c, const Request& req, const std::shared_ptr<Exchange>& ex) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  auto typed_email = get_string(*body, "email");
  auto password = get_string(*body, "password");
  // An email that normalises to nothing must stop here, because count_attempt would skip an empty
  // account and leave it uncounted.
  if (!typed_email || normalise_email(*typed_email).empty()) {
    return ex->reply(central_error(400, "invalid_field", {{"field", "email"}}));
  }
  if (!password || password->empty()) return ex->reply(central_error(400, "invalid_field", {{"field", "password"}}));
  // Longer than any password we store: no hashing work for it.
  if (password->size() > k_max_password_bytes) return ex->reply(central_error(401, "bad_credentials"));

  // The normalised form is the key for the counter, the lookup and the later clear, so spellings
  // that normalise alike share one count.
  const std::string email = normalise_email(*typed_email);
  const std::string address = client_address(req);
  if (auto refused = count_attempt(c, email, address)) return ex->reply(*refused);

  auto user = c.records->users.by_email(email);
  const bool usable = user && user->has_password();
  // Shared by both functions below: the worker writes it, the second function reads it once the
  // worker is done.
  auto verified = std::make_shared<bool>(false);
  // An unknown email, or an account without a password, is checked against the decoy hash, so it
  // costs a verification like a real account does. The worker gets copies of the hash and the
  // password and touches no records.
  run_on_worker(
      [hash = usable ? user->password_hash : c.decoy_hash(), password = *password, verified] {
        *verified = verify_password(hash, password);
      },
      [&c, ex, verified, usable, email, address] {
        // Usable is tested as well, since a password that happened to match the decoy hash must
        // not sign anyone in. Both cases get the same answer, which does not tell whether the
        // account exists.
        if (!*verified || !usable) return ex->reply(central_error(401, "bad_credentials"));
        // Read again: the account may have changed while the hash was checked.
        auto user = c.records->users.by_email(email);
        if (!user) return ex->reply(central_error(401, "bad_credentials"));
        c.account_attempts.clear(email);
        c.address_attempts.forgive_one(address);
        ex->reply(session_answer(c, *user, SignInVia::Password, false));
      });
}

// Answers directly instead of through an exchange, because no password is hashed here.
HttpResponse token_login(Central& c, const Request& req) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto typed = get_string(*body, "token");
  if (!typed) return central_error(400, "invalid_field", {{"field", "token"}});
  const std::string token = trimmed(*typed);
  // Searching backwards from position 0 can only match at the start, so this is a starts-with
  // test. A text with the wrong prefix is answered before an attempt is counted.
  if (token.rfind(k_enroll_token_prefix, 0) != 0) {
    return central_error(400, "token_prefix", {{"prefix", std::string(k_enroll_token_prefix)}});
  }
  const std::string address = client_address(req);
  if (auto refused = count_attempt(c, "", address)) return *refused;
  // Signing in does not use the token up: its one use is enrolling the person's app.
  auto live = c.records->tokens.find_live(token, TokenKind::Company, now_ms());
  // A token that is not live and a token whose user is gone both end in the same 401.
  auto user = live ? c.records->users.by_id(live->user_id) : std::nullopt;
  if (!user) return central_error(401, "token_invalid");
  c.address_attempts.forgive_one(address);
  // A user without a password gets a session that must set one. That flag, together with
  // SignInVia::Token, is what lets set_password skip the current password.
  return session_answer(c, *user, SignInVia::Token, !user->has_password());
}

void set_password(Central& c, const Request& req, const std::shared_ptr<Exchange>& ex) {
  auto who = signed_in(req, c);
  if (!who) return ex->reply(unauthorized());
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  auto password = get_string(*body, "password");
  if (!password) return ex->reply(central_error(400, "invalid_field", {{"field", "password"}}));
  if (auto bad = password_rule_failure(*password)) return ex->reply(*bad);

  // Only the session a company token opened for someone without a password may skip the
  // current one; any other session could belong to whoever found an unlocked screen.
  const bool needs_current = !(who->session.via == SignInVia::Token && who->session.must_set_password);
  std::string current;
  if (needs_current) {
    auto given = get_string(*body, "currentPassword");
    // An account without a password has nothing to compare with, so it gets the same refusal as a
    // missing current password.
    if (!given || given->empty() || !who->user.has_password()) {
      return ex->reply(central_error(400, "current_password_required"));
    }
    if (given->size() > k_max_password_bytes) return ex->reply(central_error(403, "current_password_wrong"));
    // Counts against the account only, in the same counter login uses, so wrong guesses in both
    // places add up.
    if (auto refused = count_attempt(c, who->user.email, "")) return ex->reply(*refused);
    current = *given;
  }

  // Separates two failures: current_ok false means the current password was wrong, while
  // current_ok true without a hash means hashing failed.
  struct Outcome {
    bool current_ok = false;
    std::optional<std::string> hash;
  };
  auto out = std::make_shared<Outcome>();
  run_on_worker(
      [out, needs_current, current, old_hash = who->user.password_hash, password = *password] {
        // When no current password is needed, verification is skipped and the old hash is not
        // looked at. The new password is hashed only once this has passed.
        out->current_ok = !needs_current || verify_password(old_hash, current);
        if (out->current_ok) out->hash = hash_password(password);
      },
      [&c, ex, out, token = who->token, email = who->user.email] {
        // Has to be tested before the hash, which is also missing when the current password was
        // wrong.
        if (!out->current_ok) return ex->reply(central_error(403, "current_password_wrong"));
        if (!out->hash) return ex->reply(central_error(500, "internal_error"));
        // The session may have ended while the password was hashed.
        auto session = c.records->sessions.find(token, now_ms());
        if (!session) return ex->reply(unauthorized());
        if (!c.records->users.set_password_hash(session->user_id, *out->hash)) {
          return ex->reply(central_error(500, "internal_error"));
        }
        // Runs only after the new hash is stored, so a failed write leaves this session and the
        // others as they were.
        c.records->sessions.password_was_set(session->id);
        // Whoever else held a session of this account holds it no longer.
        c.records->sessions.revoke_others(session->user_id, session->id, now_ms());
        c.account_attempts.clear(email);
        ex->reply(HttpResponse::ok(Json{{"ok", true}}));
      });
}

// The checked form, kept together so it can be copied into the function that runs after hashing.
// It carries the hash of the invitation code, not the code. The planned headcount is empty when
// the request left it out or sent null.
struct Registration {
  std::string code_hash;
  std::string company;
  std::optional<int64_t> employees_planned;
  std::string name;
  std::string email;
  std::string password;
};

// Returns nothing and fills failure on the first field that breaks a rule, so the caller reads
// failure only then. Touches no records.
std::optional<Registration> read_registration(Central& c, const Json& body, HttpResponse& failure) {
  auto invalid = [&failure](const char* field) {
    failure = central_error(400, "invalid_field", {{"field", field}});
    return std::nullopt;
  };
  Registration r;
  auto code = get_string(body, "inviteCode");
  if (!code) return invalid("inviteCode");
  std::string upper = trimmed(*code);
  // Codes are hashed in trimmed upper case, so a code typed in lower case gives the same hash as
  // its upper-case form. Taking unsigned char matters, since toupper is undefined for negative
  // values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  r.code_hash = c.hasher.hash(upper);
  // A missing key yields a null value, which then fails the object check below like a wrong type
  // would.
  const Json company = body.value("company", Json());
  const Json admin = body.value("admin", Json());
  if (!company.is_object()) return invalid("company");
  if (!admin.is_object()) return invalid("admin");
  r.company = trimmed(get_string(company, "name").value_or(""));
  // A missing name has become an empty text by now and is refused with the blank ones. The limit
  // of 200 counts bytes, so accented letters use up more than one.
  if (r.company.empty() || r.company.size() > 200) return invalid("company.name");
  if (company.contains("employeesPlanned") && !company["employeesPlanned"].is_null()) {
    auto n = get_int(company, "employeesPlanned");
    // The range is inclusive: 1 and 1000000 pass, 0 and 1000001 are refused.
    if (!n || *n < 1 || *n > 1000000) return invalid("company.employeesPlanned");
    r.employees_planned = n;
  }
  r.name = trimmed(get_string(admin, "name").value_or(""));
  if (r.name.empty() || r.name.size() > 200) return invalid("admin.name");
  auto email = get_string(admin, "email");
  if (!email) return invalid("admin.email");
  r.email = normalise_email(*email);
  if (!plausible_email(r.email)) {
    failure = central_error(400, "email_invalid");
    return std::nullopt;
  }
  auto password = get_string(admin, "password");
  if (!password) return invalid("admin.password");
  if (auto bad = password_rule_failure(*password)) {
    failure = *bad;
    return std::nullopt;
  }
  r.password = *password;
  // Checked last, so mistakes in the other fields are reported first. The answer is the one an
  // unusable code gets.
  if (upper.rfind(k_invite_code_prefix, 0) != 0) {
    failure = central_error(403, "invite_invalid");
    return std::nullopt;
  }
  return r;
}

// Checks the form, the code and the email before spending a hash on them, then repeats the two
// record checks once the hash is ready and creates everything in one transaction.
void register_company(Central& c, const Request& req, const std::shared_ptr<Exchange>& ex) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  auto form = read_registration(c, *body, failure);
  if (!form) return ex->reply(failure);
  // Invitation codes are guessable only by trying: count every try against the address.
  const std::string address = client_address(req);
  if (auto refused = count_attempt(c, "", address)) return ex->reply(*refused);
  if (!c.records->invitations.usable(form->code_hash, now_ms())) return ex->reply(central_error(403, "invite_invalid"));
  if (c.records->users.by_email(form->email)) return ex->reply(central_error(409, "email_taken"));

  // The pointer is shared by both functions; the optional inside stays empty when hashing fails.
  auto hash = std::make_shared<std::optional<std::string>>();
  run_on_worker([hash, password = form->password] { *hash = hash_password(password); },
                [&c, ex, hash, form = *form, address] {
                  if (!*hash) return ex->reply(central_error(500, "internal_error"));
                  auto& rec = *c.records;
                  // Checked again: another registration may have taken the code or the email meanwhile.
                  if (!rec.invitations.usable(form.code_hash, now_ms())) return ex->reply(central_error(403, "invite_invalid"));
                  if (rec.users.by_email(form.email)) return ex->reply(central_error(409, "email_taken"));
                  const int64_t now = now_ms();
                  // Company, owner and the use of the code belong together: without the
                  // transaction, a failure half way could leave a company without an owner or a
                  // code still open. The company comes first because the user needs its id.
                  c.db->begin();
                  std::string org = rec.companies.create(form.company, form.employees_planned, now);
                  auto user = org.empty() ? std::nullopt
                                          : rec.users.create(form.email, form.name, "org_owner", org, **hash, now);
                  // Evaluated left to right, so the code is consumed only when the user exists,
                  // and a failed company has already skipped the user.
                  if (!user || !rec.invitations.consume(form.code_hash, org, now)) {
                    std::string ignored;
                    c.db->exec("ROLLBACK", ignored);
                    return ex->reply(central_error(500, "internal_error"));
                  }
                  c.db->commit();
                  c.address_attempts.forgive_one(address);
                  // The session is opened after the commit, so failing to open one does not undo
                  // the registration.
                  ex->reply(session_answer(c, *user, SignInVia::Register, false));
                });
}

}  // namespace

// Handlers that hash a password are added as async and answer through their exchange; the others
// return their answer. Each handler holds c by reference, so c must outlive the router.
void register_auth_routes(Router& r, Central& c) {
  r.add_async("POST", "/auth/login", [&c](const Request& req, std::shared_ptr<Exchange> ex) { login(c, req, ex); });
  r.add("POST", "/auth/token-login", [&c](const Request& req) { return token_login(c, req); });
  r.add_async("POST", "/auth/password",
              [&c](const Request& req, std::shared_ptr<Exchange> ex) { set_password(c, req, ex); });
  r.add_async("POST", "/auth/register",
              [&c](const Request& req, std::shared_ptr<Exchange> ex) { register_company(c, req, ex); });
  r.add("GET", "/auth/me", [&c](const Request& req) {
    auto who = signed_in(req, c);
    if (!who) return unauthorized();
    Json out = who->user.identity();
    out["mustSetPassword"] = who->session.must_set_password;
    out["expiresAt"] = who->session.expires_at;
    return HttpResponse::ok(out);
  });
  r.add("POST", "/auth/logout", [&c](const Request& req) {
    auto who = signed_in(req, c);
    if (!who) return unauthorized();
    // Ends only the session that made the request; other sessions of the account are not touched.
    c.records->sessions.revoke(who->session.id, now_ms());
    return HttpResponse::ok(Json{{"ok", true}});
  });
}

}  // namespace k27
