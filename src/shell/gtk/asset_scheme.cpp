/*
 * Answers WebKit's requests for the application's scheme from the asset table. Registration hands
 * WebKit the table pointer, which comes back to the handler with each request. The handler turns
 * the URI into a key and wraps the served body in a stream; a URI without a key gets a 404 too.
 */
#include "shell/gtk/asset_scheme.h"

#include "shell/ipc/protocol.h"

namespace shell::gtk {
namespace {

void on_request(WebKitURISchemeRequest* request, gpointer table) {
  auto key = ipc::asset_key(webkit_uri_scheme_request_get_uri(request));
  AssetResponse answer = key ? serve(*static_cast<const AssetTable*>(table), *key)
                             : AssetResponse{404, "text/plain; charset=utf-8", "Not Found"};
  auto size = static_cast<gint64>(answer.body.size());
  // g_bytes_new copies the body, so the stream can still be read after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, answer.status, answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped; the response keeps the stream, and the stream
  // the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable* table) {
  // data() passes no length, so kScheme must view a null-terminated string.
  webkit_web_context_register_uri_scheme(context, ipc::kScheme.data(), on_request, const_cast<AssetTable*>(table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc::kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc::kScheme.data());
}

}  // namespace shell::gtk
