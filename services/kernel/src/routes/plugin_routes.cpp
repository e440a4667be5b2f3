// /plugins and /marketplaces: installed plugins and their skills, the builtin catalog, the review
// that precedes every install, and the marketplaces added from git repositories.
#include "plugins/plugin_service.h"
#include "routes/routes.h"

namespace k27 {

namespace {

// An async operation with a JSON object body; malformed bodies are answered at once.
void with_async_body(const Request& req, Kernel& k, const std::shared_ptr<Exchange>& ex,
                     const std::function<void(const Json&, PluginService::Done)>& action) {
  // The parsed body lives only until this function returns, so an action that finishes later must
  // copy what it still needs from it.
  auto body = req.json();
  if (!body) return ex->reply(k.fail(400, "bad_json"));
  if (!body->is_object()) return ex->reply(k.fail(400, "invalid_field", {{"field", "body"}}));
  // The callback holds its own shared_ptr to the exchange, which keeps it alive until the outcome
  // comes, however long after this call that is.
  action(*body, [&k, ex](Outcome o) { ex->reply(k.respond(o)); });
}

}  // namespace

// Reads and quick changes answer from the handler's return value. Preview, install, adding a
// marketplace and refreshing one go through add_async instead, where the reply is sent when the
// service calls `done`.
void register_plugin_routes(Router& r, Kernel& k) {
  r.add("GET", "/plugins", [&k](const Request&) { return HttpResponse::ok(k.plugins->list()); });
  r.add("GET", "/plugins/skills", [&k](const Request&) { return HttpResponse::ok(k.plugins->skills()); });
  r.add("GET", "/plugins/catalog", [&k](const Request&) { return HttpResponse::ok(k.plugins->catalog()); });
  // Here the id names a catalog entry; the next route asks the same question of an id under
  // /plugins itself.
  r.add("GET", "/plugins/catalog/{id}/requirements",
        [&k](const Request& req) { return k.respond(k.plugins->catalog_requirements(req.params[0])); });
  r.add("GET", "/plugins/{id}/requirements",
        [&k](const Request& req) { return k.respond(k.plugins->plugin_requirements(req.params[0])); });
  r.add_async("POST", "/plugins/preview", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    with_async_body(req, k, ex, [&k](const Json& body, PluginService::Done done) { k.plugins->preview(body, std::move(done)); });
  });
  // The service receives `done` by move and owns it from here: the request stays unanswered until
  // it is called.
  r.add_async("POST", "/plugins", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    with_async_body(req, k, ex, [&k](const Json& body, PluginService::Done done) { k.plugins->install(body, std::move(done)); });
  });
  r.add("PATCH", "/plugins/{id}", [&k](const Request& req) {
    return with_body(req, k, [&k, &req](const Json& body) { return k.plugins->set_status(req.params[0], body); });
  });
  r.add("PATCH", "/plugins/{id}/skills/{name}", [&k](const Request& req) {
    return with_body(req, k, [&k, &req](const Json& body) {
      // Parameters follow the order of the pattern: first the plugin id, then the skill name.
      return k.plugins->set_skill(req.params[0], req.params[1], body);
    });
  });
  r.add("DELETE", "/plugins/{id}", [&k](const Request& req) { return k.respond(k.plugins->remove(req.params[0])); });

  r.add("GET", "/marketplaces", [&k](const Request&) { return HttpResponse::ok(k.plugins->marketplaces()); });
  r.add("GET", "/marketplaces/entries", [&k](const Request& req) {
    // The query value is passed on as an optional, so the service itself can tell a request
    // without `marketplaceId` from one that names a marketplace.
    return k.respond(k.plugins->entries(req.query_value("marketplaceId")));
  });
  r.add_async("POST", "/marketplaces", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    with_async_body(req, k, ex, [&k](const Json& body, PluginService::Done done) {
      k.plugins->add_marketplace(body, std::move(done));
    });
  });
  r.add_async("POST", "/marketplaces/{id}/refresh", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    // A refresh takes only the id from the path, so the body is neither parsed nor checked and the
    // reply callback is built here directly.
    k.plugins->refresh_marketplace(req.params[0], [&k, ex](Outcome o) { ex->reply(k.respond(o)); });
  });
  r.add("DELETE", "/marketplaces/{id}", [&k](const Request& req) { return k.respond(k.plugins->remove_marketplace(req.params[0])); });
}

}  // namespace k27
