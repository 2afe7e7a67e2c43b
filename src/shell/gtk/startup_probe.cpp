/*
 * Sends one command through the first page and prints the outcome as a line. One heap Probe is
 * shared by the load handlers of all the views; the load that completes the set starts the script,
 * whose result reaches on_answer asynchronously.
 */
#include "shell/gtk/startup_probe.h"

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "shell/ipc/protocol.h"

namespace shell::gtk {
namespace {

struct Probe {
  std::vector<WebKitWebView*> webviews;
  std::string command;
  std::string token;
  // A set, so a page that finishes twice counts once: with two views, two loads of the same one
  // leave the size at 1.
  std::set<WebKitWebView*> loaded;
  bool sent = false;
};

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Into a pipe stdout is block-buffered; unflushed, the line would arrive late.
  std::fflush(stdout);
}

void on_answer(GObject* webview, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(webview), result, &error);
  if (!value) {
    report(fmt::format("startup-probe: failed: {}", error->message));
    g_error_free(error);
    return;
  }
  // An empty string means success; other text is the reason for the failure.
  char* failure = jsc_value_to_string(value);
  report(*failure ? fmt::format("startup-probe: failed: {}", failure) : std::string("startup-probe: ready"));
  g_free(failure);
  g_object_unref(value);
}

// The page's own transport, as the bridge posts a call; the answer counts once
// the bridge module of the page has run too.
std::string probe_script() {
  // Doubled braces come out single. command and token are parameters bound at the call, so their
  // text needs no escaping here.
  return fmt::format(
      "const answer = await window.webkit.messageHandlers.{}.postMessage("
      "  JSON.stringify({{cmd: command, args: {{}}, token}}));"
      "if (!window.__tarnwickIpc) return 'the page bridge did not load';"
      "return answer.ok ? '' : JSON.stringify(answer.value);",
      ipc::kHandlerName);
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || probe->sent) return;
  probe->loaded.insert(webview);
  if (probe->loaded.size() < probe->webviews.size()) return;
  // Set before the call, so a later reload cannot send the command again.
  probe->sent = true;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "command", "s", probe->command.c_str());
  g_variant_dict_insert(&arguments, "token", "s", probe->token.c_str());
  webkit_web_view_call_async_javascript_function(probe->webviews.front(), probe_script().c_str(), -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                 on_answer, nullptr);
}

}  // namespace

void start_startup_probe(const std::vector<WebKitWebView*>& webviews, std::string command, std::string token) {
  if (webviews.empty()) return;
  // Lives as long as the process.
  auto* probe = new Probe{
      .webviews = webviews, .command = std::move(command), .token = std::move(token), .loaded = {}, .sent = false};
  // Connect before the pages finish: an earlier finish goes unseen and the count stays short.
  for (WebKitWebView* webview : webviews) g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), probe);
}

}  // namespace shell::gtk
