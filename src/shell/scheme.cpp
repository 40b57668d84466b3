/*
 * Serves the bundled front end over the app's URI scheme in WebKit. register_app_scheme installs
 * serve as the handler, together with a heap SchemeState holding the CSP, which the destroy
 * callback deletes. serve checks the URI, resolves the path to an embedded asset and decompresses
 * it. It then answers with status 200, the asset's content type and the CSP header.
 */
#include "shell/scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app_config/assets.h"
#include "shell/bridge.h"

namespace shell {

namespace {

struct SchemeState {
  std::string csp;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is checked as empty text, so is_app_uri never receives null; any URI it refuses
  // gets a not-found error.
  if (!is_app_uri(uri ? uri : "")) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path resolves as "/".
  const app_config::AssetEntry& entry = app_config::resolve_asset(path && *path ? path : "/");
  auto body = app_config::decompress(entry);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Damaged asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decompressed text moves to the heap so the GBytes can point at it without a copy; the free
  // function deletes it when the bytes are released.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(app_config::content_type_for(entry.path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state->csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references once the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::string csp) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new SchemeState{std::move(csp)},
      [](gpointer p) { delete static_cast<SchemeState*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is registered as secure and CORS-enabled in WebKit's security manager, so WebKit
  // treats it that way.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
