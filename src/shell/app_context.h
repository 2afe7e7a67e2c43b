// What the shell is started with: the application's identity, its windows,
// its pages and the permission check for plugin commands. The application
// builds it from its own configuration; the shell only reads it.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"
#include "shell/window.h"

namespace shell {

struct WindowOptions {
  std::string label;
  std::string page;  // a path of the asset table; a relative one resolves against "/"
  std::string title;
  Size size;
  bool centered = false;
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Whether the window takes the focus when it is shown (an overlay is shown
  // without it by `Window::show(false)` anyway), and whether it can take it
  // when shown with it.
  bool focus_on_map = true;
  bool accept_focus = true;
  // False asks the desktop's compositor to draw no shadow around the window.
  bool shadow = true;
};

// 8-bit RGBA pixels, rows from the top.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// The page a call comes from: its window (known to the transport, never
// claimed by the page) and its document's URI.
struct Caller {
  std::string_view window_label;
  std::string_view page_uri;
  bool own_origin = false;  // the document is of the application's own origin
};

// Whether a plugin command key is granted to the caller; the error is the
// bare text the page is refused with.
using AccessCheck = std::function<std::expected<void, std::string>(std::string_view key, const Caller& caller)>;

struct AppContext {
  std::string name;        // "Tarnwick"
  std::string identifier;  // "com.tarnwick.desktop"
  std::string version;     // "1.0.21"
  std::vector<WindowOptions> windows;  // created hidden at start, in this order
  AssetTable assets;
  Icon default_window_icon;
  AccessCheck plugin_access;
  // Named texts that every page of our own finds on `window` before any of
  // its scripts runs (read-only), e.g. where tests point the pages.
  std::vector<std::pair<std::string, std::string>> page_values;
};

}  // namespace shell
