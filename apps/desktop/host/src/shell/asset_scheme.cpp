/*
 * Serves the embedded assets to WebKit under the scheme named in the application context.
 * Registration ties a heap-allocated SchemeData to the web context; WebKit then calls on_request
 * for each load, which finds the asset, decompresses it and picks a status. Success and failure
 * both leave through finish, which builds the response and completes the request.
 */
#include <libsoup/soup.h>

#include "lib/assets.h"
#include "lib/glib_ptr.h"
#include "shell/internals.h"

namespace k27::shell {

namespace {

struct SchemeData {
  // A view of the asset table, not a copy, so the table must outlive the registration.
  std::span<const EmbeddedAsset> assets;
};

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  // g_bytes_new copies the body, so the stream stays readable after this string is gone.
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status,
                                        status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // fetch() reads the content type from the headers, not from the response's own field. The
  // response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<SchemeData*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path becomes "/", so the lookup gets a non-empty string.
  std::string path = raw_path && *raw_path ? raw_path : "/";
  // Only the "app" host exists; anything else is simply not found.
  GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  // A URI that does not parse or has no host leaves this false and ends in the 404 below.
  bool app_host = uri && g_uri_get_host(uri.get()) && std::string_view(g_uri_get_host(uri.get())) == "app";
  const EmbeddedAsset* asset = app_host ? find_asset(scheme->assets, path) : nullptr;
  if (!asset) return finish(request, 404, "text/plain", "not found");
  auto body = decompress_asset(*asset);
  if (!body) return finish(request, 500, "text/plain", body.error());
  finish(request, 200, content_type_for(path), std::move(*body));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppContext& app) {
  auto* data = new SchemeData{app.assets};
  // The registration owns data from here on and frees it through the last callback.
  webkit_web_context_register_uri_scheme(context, app.scheme.c_str(), on_request, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.scheme.c_str());
}

}  // namespace k27::shell
