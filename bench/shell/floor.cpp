// The floor the shell benchmarks compare with: a program that only creates two
// WebKit2GTK windows, hidden, and loads the same two pages from a custom
// scheme serving the same asset table, plus a bare script-message echo (the
// reply is the message itself). With "--automation" WebDriver may drive it;
// with "--startup-probe" it writes "startup-probe: ready" once both pages have
// loaded and the first page has had an echo answered, as the program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/web_assets.h"
#include "shell/asset_table.h"
#include "shell/ipc/protocol.h"

namespace {

// Filled once in main before a page loads, then read by serve for each request. The callbacks run
// on the GTK main loop's thread, so these globals need no lock.
shell::AssetTable table;
WebKitWebView* webviews[2];
// How many of the two web views automation has been given so far; it never goes back down.
int handed_out = 0;

// Answers one request of the custom scheme. A URI that yields no asset key gets a 404 with an
// empty body. g_bytes_new copies the body, so WebKit can go on reading the stream after `answer`
// is gone.
void serve(WebKitURISchemeRequest* request, gpointer) {
  auto key = shell::ipc::asset_key(webkit_uri_scheme_request_get_uri(request));
  auto answer = key ? shell::serve(table, *key) : shell::AssetResponse{404, "text/plain", ""};
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, answer.body.size());
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response, the stream and the request hold references of their own, so these calls drop
  // only the local ones.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Replies before returning; TRUE tells WebKit that the message has been taken care of.
gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

int pages_loaded = 0;

// Last step of the probe. A null value means that the script call failed. The flush matters
// because stdout is block-buffered on a pipe and the program keeps running, so a reader would
// otherwise wait for the line.
void echo_answered(GObject* webview, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(webview), result, nullptr);
  std::puts(value ? "startup-probe: ready" : "startup-probe: failed");
  std::fflush(stdout);
  if (value) g_object_unref(value);
}

// The counter moves only on a finished load, because || stops at other events. The first finish
// makes it 1 and returns, the second makes it 2 and sends the echo, and a later reload makes it 3
// and returns, so the probe runs once.
void page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || ++pages_loaded != 2) return;
  webkit_web_view_call_async_javascript_function(webviews[0],
                                                 "return await window.webkit.messageHandlers.echo.postMessage('x');",
                                                 -1, nullptr, nullptr, nullptr, nullptr, echo_answered, nullptr);
}

// WebDriver asks for a view per session window; it gets the existing ones in creation order,
// /index.html first, then null.
WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer) {
  return handed_out < 2 ? webviews[handed_out++] : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false, probe = false;
  for (int i = 1; i < argc; ++i) {
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
    // Compares the first 15 characters, the length of the flag, so an argument with something
    // appended also turns the probe on.
    probe = probe || std::strncmp(argv[i], "--startup-probe", 15) == 0;
  }
  // Has to come before gtk_init, which opens the display with the backends allowed by then.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  table = app::web_assets();
  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme must be registered before the first load below, or WebKit would not know whom to
  // ask for the pages.
  webkit_web_context_register_uri_scheme(context, shell::ipc::kScheme.data(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::ipc::kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::ipc::kScheme.data());
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  const char* pages[] = {"/index.html", "/recorder.html"};
  for (int i = 0; i < 2; ++i) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The signal's detail after "::" must equal the handler name registered next. Connecting first
    // means no message can arrive without a receiver.
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", nullptr);
    // Both properties can be set only at construction, hence g_object_new instead of a setter
    // afterwards.
    webviews[i] = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                               "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webviews[i]));
    // Only the web view is shown; its toplevel window is not, so nothing appears on screen.
    gtk_widget_show(GTK_WIDGET(webviews[i]));
    // Connected before the load starts, so that the count in page_load_changed misses no finish.
    if (probe) g_signal_connect(webviews[i], "load-changed", G_CALLBACK(page_load_changed), nullptr);
    webkit_web_view_load_uri(webviews[i], shell::ipc::page_uri(pages[i]).c_str());
  }
  gtk_main();
}
