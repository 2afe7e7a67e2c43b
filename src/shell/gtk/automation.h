// WebDriver into the program's own webviews, for the tests only: allowed when
// the program is started with "--automation", never otherwise. WebKitWebDriver
// names the browser "tarnwick"; its session gets the windows' webviews (the
// first window's for the first request), which were created for automation.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/app.h"

namespace shell::gtk {

inline constexpr const char* kAutomationBrowserName = "tarnwick";

void allow_automation(WebKitWebContext* context, const App& app,
                      std::function<std::vector<WebKitWebView*>()> webviews);

}  // namespace shell::gtk
