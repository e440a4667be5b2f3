/*
 * Takes uploads as raw request bodies and imports as JSON bodies, handing both to the attachment
 * store.
 */
#include "attachments.h"
#include "routes/routes.h"

namespace k27 {

void register_attachment_routes(Router& r, Kernel& k) {
  r.add(
      "POST", "/attachments",
      [&k](const Request& req) {
        // The body is the file itself, so its name comes from the query, `archivo` when absent.
        return k.respond(
            k.attachments->upload(req.query_value("name").value_or("archivo"), req.header("Content-Type"), req.body));
      },
      AttachmentStore::k_max_bytes);
  r.add("POST", "/attachments/import", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.attachments->import(body); });
  });
}

}  // namespace k27
