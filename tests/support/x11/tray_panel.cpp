/*
 * Queries a tray item and its menu with blocking D-Bus calls and turns the replies into plain
 * values. The address that menu() finds is what layout() and click() take, so it comes first. Each
 * public request wraps its calls in ask(), and all of them go through call() on the one connection
 * the constructor opens. A call that fails yields null, which the requests turn into false,
 * nullopt or an empty list; click() reports nothing.
 */
#include "support/x11/tray_panel.h"

#include <thread>

#include "support/x11/x_session.h"

namespace test_support {

using namespace std::chrono_literals;

Panel::Panel() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A private connection, not the process-wide one g_bus_get_sync shares. The message bus flag
  // makes GDBus send the Hello a bus expects before other calls.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
}

Panel::~Panel() { g_object_unref(connection_); }

template <class F>
auto Panel::ask(F calls) {
  // Filled means finished: for menu() this is an optional within an optional, so a nullopt result
  // still ends the wait. It also means the callable must return a value.
  std::optional<decltype(calls())> answer;
  std::thread asker([&] { answer = calls(); });
  run_main_loop_until([&] { return answer.has_value(); }, 10s);
  // Past the 10 s the main loop is no longer run here, but join still waits for the thread, whose
  // calls each give up after 5 s.
  asker.join();
  return *answer;
}

bool Panel::has_owner(const char* name) {
  return ask([&] {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name));
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned == TRUE;
  });
}

std::optional<Panel::MenuAddress> Panel::menu() {
  return ask([&]() -> std::optional<MenuAddress> {
    GVariant* items = property(kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisteredStatusNotifierItems");
    if (!items || g_variant_n_children(items) == 0) return std::nullopt;
    gchar* entry = nullptr;
    g_variant_get_child(items, 0, "s", &entry);
    g_variant_unref(items);
    std::string item = entry;
    g_free(entry);
    // "<bus name>/<object path>", or the bus name alone: this watcher keeps
    // no path, and AppIndicator serves its item under its own prefix.
    size_t slash = item.find('/');
    // ":1.42/Item" has its slash at 5: the service is ":1.42" and the path "/Item", with the
    // leading slash D-Bus requires. Without a slash, npos makes substr take the whole entry.
    std::string service = item.substr(0, slash);
    std::string path = slash == std::string::npos ? ayatana_item_path(service) : item.substr(slash);
    GVariant* menu = property(service.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Menu");
    if (!menu) return std::nullopt;
    std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    return std::pair{service, menu_path};
  });
}

std::vector<MenuItem> Panel::layout(const MenuAddress& menu) {
  return ask([&] {
    std::vector<MenuItem> items;
    // Parent 0 is the root, depth -1 the whole tree, and the empty name list asks for every
    // property. Only the root's direct children are read below, not submenus.
    GVariant* reply = call(menu.first.c_str(), menu.second.c_str(), "com.canonical.dbusmenu",
                           "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return items;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (size_t index = 0; index < g_variant_n_children(children); ++index) {
      // Children arrive as an array of variants, so each must be unboxed before its fields can be
      // read.
      GVariant* boxed = g_variant_get_child_value(children, index);
      GVariant* child = g_variant_get_variant(boxed);
      MenuItem item;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
      // "&s" borrows the text from properties, so it is copied into the item before the unref. A
      // missing property leaves the field empty.
      const gchar* text = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &text)) item.label = text;
      if (g_variant_lookup(properties, "type", "&s", &text)) item.type = text;
      if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", nullptr)) {
        // A shortcut is a list of key combinations; only the first is used, so [["Control",
        // "comma"]] becomes "Control+comma".
        GVariant* keys = g_variant_get_child_value(shortcut, 0);
        for (size_t key = 0; key < g_variant_n_children(keys); ++key) {
          GVariant* name = g_variant_get_child_value(keys, key);
          if (key) item.shortcut += "+";
          item.shortcut += g_variant_get_string(name, nullptr);
          g_variant_unref(name);
        }
        g_variant_unref(keys);
        g_variant_unref(shortcut);
      }
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
      items.push_back(item);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
  });
}

void Panel::click(const MenuAddress& menu, int id) {
  ask([&] {
    GVariant* reply = call(menu.first.c_str(), menu.second.c_str(), "com.canonical.dbusmenu",
                           "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    // The value only gives ask() something to store.
    return true;
  });
}

// Introspects the prefix and appends its first child node: a child "demo" gives
// "/org/ayatana/NotificationItem/demo". It falls back to the bare prefix. It blocks, so it belongs
// inside ask(), as in menu().
std::string Panel::ayatana_item_path(const std::string& service) {
  std::string prefix = "/org/ayatana/NotificationItem";
  GVariant* reply = call(service.c_str(), prefix.c_str(), "org.freedesktop.DBus.Introspectable",
                         "Introspect", nullptr);
  if (!reply) return prefix;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  std::string path = prefix;
  if (node && node->nodes && node->nodes[0]) path += std::string("/") + node->nodes[0]->path;
  if (node) g_dbus_node_info_unref(node);
  // Released only now because xml points into the reply.
  g_variant_unref(reply);
  return path;
}

// Takes over floating arguments; the caller must unref a non-null reply.
GVariant* Panel::call(const char* service, const char* path, const char* interface, const char* method,
                      GVariant* arguments) {
  return g_dbus_connection_call_sync(connection_, service, path, interface, method, arguments,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

GVariant* Panel::property(const char* service, const char* path, const char* interface, const char* name) {
  GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name));
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  // Get wraps the value in a variant; "v" unpacks it with a reference of its own, which outlives
  // the reply and passes to the caller.
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

}  // namespace test_support
