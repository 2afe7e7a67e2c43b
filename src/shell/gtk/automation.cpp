/*
 * Lets a WebDriver session drive webviews the program has already created, and reads the test
 * flags. allow_automation allocates one Automation that both signal handlers share: the start of a
 * session fills in the browser's name and version and connects the second handler, which hands out
 * one existing webview per request. Flag parsing and the fault wrapper do not touch that state.
 */
#include "shell/gtk/automation.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace shell::gtk {
namespace {

struct Automation {
  // Called at each request, not once: GtkApp::run sets automation up before it creates its
  // windows.
  std::function<std::vector<WebKitWebView*>()> webviews;
  unsigned version[3] = {0, 0, 0};
  std::size_t handed_out = 0;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  auto webviews = automation->webviews();
  // Past the last webview the request gets null; no webview is created for it.
  if (automation->handed_out >= webviews.size()) return nullptr;
  return webviews[automation->handed_out++];
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationBrowserName);
  webkit_application_info_set_version(info, automation->version[0], automation->version[1], automation->version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

constexpr std::string_view kForeignOriginFlag = "--automation-foreign-origin=";
constexpr std::string_view kFaultFlag = "--automation-fault=";

}  // namespace

std::optional<AutomationOptions> automation_options(const std::vector<std::string>& args) {
  // The flag must be an argument of its own: "--automation-fault=x" alone still yields none.
  if (std::find(args.begin(), args.end(), kAutomationFlag) == args.end()) return std::nullopt;
  AutomationOptions options;
  for (const auto& arg : args) {
    if (arg.starts_with(kForeignOriginFlag)) options.foreign_origin = arg.substr(kForeignOriginFlag.size());
    if (arg.starts_with(kFaultFlag)) options.fault_command = arg.substr(kFaultFlag.size());
  }
  return options;
}

InvokeHandler with_injected_fault(InvokeHandler handler, std::string command) {
  return [handler = std::move(handler), command = std::move(command)](Invocation&& invocation) {
    // Throws before the wrapped handler sees the call; other commands pass through to it.
    if (invocation.command == command) throw std::runtime_error("a fault injected by the test");
    return handler(std::move(invocation));
  };
}

void allow_automation(WebKitWebContext* context, const App& app,
                      std::function<std::vector<WebKitWebView*>()> webviews) {
  auto* automation = new Automation{std::move(webviews)};  // lives as long as the process
  std::string_view version = app.context().version;
  // Each round reads one number and drops a dot after it: "1.4" gives 1, then 4, then finds
  // nothing and leaves the last part 0.
  for (unsigned& part : automation->version) {
    auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), part);
    version.remove_prefix(end - version.data());
    if (!version.empty() && version.front() == '.') version.remove_prefix(1);
  }
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace shell::gtk
