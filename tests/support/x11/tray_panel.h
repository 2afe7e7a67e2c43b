// Looks at the tray from outside, as a panel would: the items registered
// with the desktop's StatusNotifier watcher, their dbusmenu menus, and clicks
// on their entries, over a D-Bus connection of its own. The calls run on a
// thread of their own while the caller's main loop keeps serving (a tray of
// the calling process answers from it).
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct MenuItem {
  int id = 0;
  std::string type;      // "separator" or ""
  std::string label;
  std::string shortcut;  // "Control+comma"
};

class Panel {
 public:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

  // The bus name and object path of a menu.
  using MenuAddress = std::pair<std::string, std::string>;

  Panel();
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  bool has_owner(const char* name);
  // The menu of the first item the watcher knows.
  std::optional<MenuAddress> menu();
  std::vector<MenuItem> layout(const MenuAddress& menu);
  void click(const MenuAddress& menu, int id);

 private:
  template <class F>
  auto ask(F calls);
  std::string ayatana_item_path(const std::string& service);
  GVariant* call(const char* service, const char* path, const char* interface, const char* method,
                 GVariant* arguments);
  GVariant* property(const char* service, const char* path, const char* interface, const char* name);

  GDBusConnection* connection_;
};

}  // namespace test_support
