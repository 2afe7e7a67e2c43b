// For the start-up benchmark only, with "--startup-probe=COMMAND": once every
// window's page has loaded, the first window's page sends COMMAND (no
// arguments) through the transport as any page call goes, and when the page
// holds the answer the program writes one line to standard output:
// "startup-probe: ready" (or "startup-probe: failed: ..."). The benchmark
// times the start from exec to that line without a WebDriver session in the
// way. Nothing else changes: the call is an ordinary call of our own page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

inline constexpr std::string_view kStartupProbeFlag = "--startup-probe=";

// `token` is the first window's (its calls carry it, as its bridge's do).
void start_startup_probe(const std::vector<WebKitWebView*>& webviews, std::string command, std::string token);

}  // namespace shell::gtk
