// The tray panel for tests of the real program (tests/ui): prints or clicks
// the menu of the first tray item the desktop's StatusNotifier watcher knows.
//   x11_tray_panel menu        → {"items":[{"id":1,"type":"","label":"Settings...","shortcut":"Control+comma"},...]}
//   x11_tray_panel click <id>
// Ends with status 1 when no item is registered.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/x11/tray_panel.h"

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  test_support::Panel panel;
  auto menu = panel.menu();
  if (!menu) {
    std::fputs("no tray item is registered\n", stderr);
    return 1;
  }
  if (command == "menu") {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : panel.layout(*menu)) {
      items.push_back({{"id", item.id}, {"type", item.type}, {"label", item.label}, {"shortcut", item.shortcut}});
    }
    std::puts(nlohmann::json{{"items", items}}.dump().c_str());
    return 0;
  }
  if (command == "click" && argc == 3) {
    panel.click(*menu, std::atoi(argv[2]));
    return 0;
  }
  std::fputs("usage: x11_tray_panel menu | click <id>\n", stderr);
  return 2;
}
