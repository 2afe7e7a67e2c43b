// WebDriver into the program's own webviews, for the tests only: allowed when
// the program is started with "--automation", never otherwise. WebKitWebDriver
// names the browser "tarnwick"; its session gets the windows' webviews (the
// first window's for the first request), which were created for automation.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"

namespace shell::gtk {

inline constexpr const char* kAutomationBrowserName = "tarnwick";

// What a test run may ask of the program besides WebDriver, with flags that
// count only together with "--automation":
//   --automation-foreign-origin=ORIGIN  one more origin the windows may show,
//                                       so a test sees the pages of another
//                                       origin refused;
//   --automation-fault=COMMAND          that application command throws on the
//                                       command thread instead of running, so
//                                       a test sees a failing command answered.
struct AutomationOptions {
  std::string foreign_origin;
  std::string fault_command;
};

// None without "--automation".
std::optional<AutomationOptions> automation_options(const std::vector<std::string>& args);

// The handler with the fault injected: calls of `command` throw.
InvokeHandler with_injected_fault(InvokeHandler handler, std::string command);

void allow_automation(WebKitWebContext* context, const App& app,
                      std::function<std::vector<WebKitWebView*>()> webviews);

}  // namespace shell::gtk
