/*
 * Publishes a tray icon and its menu through libayatana-appindicator and tells the caller when
 * nothing on the desktop can show it. Creation clears directories left by ended processes, writes
 * one PNG for each panel shade, and makes the indicator over that directory; the icon object then
 * takes over the directory, the indicator and the bus reference until it is destroyed. Afterwards
 * control arrives through GLib callbacks carrying a raw pointer to that object: theme changes pick
 * the other PNG, menu activations pass an entry's id to the caller, and a timer checks for a host.
 */
#include "platform/linux/x11/gtk/appindicator_tray.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/hotkey_service.h"
#include "platform/linux/x11/keyboard/key_names.h"

namespace x11 {
namespace {

// Each name serves twice: with ".png" added it is the file written into the icon directory, and
// bare it is the icon name given to the indicator, so both uses must agree.
constexpr const char* kLightPanelIcon = "tarnwick-tray-for-light-panel";
constexpr const char* kDarkPanelIcon = "tarnwick-tray-for-dark-panel";

// The bits are gathered in an int because C++ does not allow |= on a plain enum without a cast.
// Alt maps to GDK_MOD1_MASK; bits outside the four tested are dropped.
GdkModifierType gdk_modifiers(uint32_t modifiers) {
  int mask = 0;
  if (modifiers & hotkeys::kShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & hotkeys::kControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & hotkeys::kAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & hotkeys::kSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

errors::Result<void> write_png(const tray::Image& image, const std::filesystem::path& file) {
  // The pixbuf below trusts the dimensions and reads that many bytes, so the buffer must match
  // exactly: a 16 by 16 image needs 16 * 16 * 4 = 1024 bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != image.width * image.height * 4) {
    return errors::fail("The tray icon image is malformed");
  }
  // The pixbuf borrows the image's bytes without copying them, hence no destroy function; it must
  // be released while the image still lives. Rows are packed, so the stride is width * 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width),
                                               static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = fmt::format("Failed to write the tray icon: {}", error->message);
    g_error_free(error);
    return errors::fail(message);
  }
  return {};
}

// Dark when the application prefers it or when the theme's name contains "dark" in any case:
// "Adwaita-dark" matches, "Adwaita" alone does not. Without GTK settings the answer is light.
bool theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gchar* name = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme",
               &prefer_dark, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes
  // beyond ASCII would be where char is signed.
  std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return std::tolower(c); });
  return prefer_dark || theme.find("dark") != std::string::npos;
}

// An XEmbed system tray (the fallback AppIndicator embeds its icon in).
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
  // A tray announces itself by owning a selection named after its screen, so screen 0 gives
  // _NET_SYSTEM_TRAY_S0; no owner means no tray.
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

// `<prefix><pid>` directories whose process no longer runs.
void remove_directories_of_ended_processes(const std::filesystem::path& parent,
                                           const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string pid = name.substr(prefix.size());
    // With prefix "app-tray-", "app-tray-4312" is examined while "app-tray-old" is left alone. The
    // separate empty test is needed because all_of is true for an empty string.
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (!std::filesystem::exists("/proc/" + pid, error)) std::filesystem::remove_all(entry.path(), error);
  }
}

// Owns the icon directory and one reference each to the indicator, the menu and, if there is one,
// the bus. Callbacks hold its raw address, so it must stay in place, and the destructor has to
// withdraw the theme handlers and timer.
class AppIndicatorIcon final : public tray::TrayIcon {
 public:
  AppIndicatorIcon(std::filesystem::path icon_dir, AppIndicator* indicator, GDBusConnection* bus,
                   std::function<void(std::string_view)> on_menu,
                   std::chrono::milliseconds host_grace)
      : icon_dir_(std::move(icon_dir)),
        indicator_(indicator),
        bus_(bus),
        on_menu_(std::move(on_menu)),
        host_grace_(host_grace) {
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<AppIndicatorIcon*>(self)->connected_ = connected;
                     }),
                     this);
    if (GtkSettings* settings = gtk_settings_get_default()) {
      auto follow = +[](GObject*, GParamSpec*, gpointer self) {
        static_cast<AppIndicatorIcon*>(self)->choose_icon();
      };
      // The settings object is shared and outlives this icon, so the handler ids are kept for
      // disconnecting; 0 marks a handler that was not connected.
      theme_handlers_[0] =
          g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(follow), this);
      theme_handlers_[1] = g_signal_connect(
          settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(follow), this);
    }
    choose_icon();
  }

  ~AppIndicatorIcon() override {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      for (gulong handler : theme_handlers_) {
        if (handler) g_signal_handler_disconnect(settings, handler);
      }
    }
    // A timer still pending would fire with a pointer to a destroyed object.
    if (missing_timer_) g_source_remove(missing_timer_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
    if (bus_) g_object_unref(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(icon_dir_, ignored);
  }

  // Builds a complete new menu and swaps it in rather than editing the old one, so it serves both
  // the first menu and later updates.
  errors::Result<void> set_menu(const std::vector<tray::MenuEntry>& entries) override {
    GtkWidget* menu = gtk_menu_new();
    // New widgets start with a floating reference; sinking it gives this object a real one,
    // released on the next swap or in the destructor.
    g_object_ref_sink(menu);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    // The items' labels show their shortcuts from the group without holding
    // it, and the menu lets go of it before its items when it goes: the
    // group stays until the menu itself is finalised, after its items.
    g_object_set_data_full(G_OBJECT(menu), "tarnwick-accelerators", accelerators, g_object_unref);
    for (const tray::MenuEntry& entry : entries) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
      if (!entry.separator) {
        gtk_widget_set_sensitive(item, entry.enabled);
        // The item owns its copy of the id and frees it when finalised, so the entries need not
        // outlive this call.
        g_object_set_data_full(G_OBJECT(item), "tarnwick-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        if (entry.accelerator) {
          // A combination that cannot be parsed costs the item only its displayed shortcut; the
          // item itself still works.
          if (auto keys = parse_key_combination(*entry.accelerator)) {
            gtk_widget_add_accelerator(item, "activate", accelerators, keys->keysym,
                                       gdk_modifiers(keys->modifiers), GTK_ACCEL_VISIBLE);
          }
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The indicator gets the new menu before the old one is released, so it is not left pointing
    // at a menu this object has already let go.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
    return {};
  }

  // The X server is asked only when the indicator reports no connection.
  bool host_present() const override { return connected_ || xembed_tray_present(); }

  // Starts a single check after the grace period; calling again replaces the callback and starts
  // the period afresh. The callback runs only if no host is present at that moment.
  void on_host_missing(std::function<void()> callback) override {
    on_host_missing_ = std::move(callback);
    if (missing_timer_) g_source_remove(missing_timer_);
    missing_timer_ = g_timeout_add(
        static_cast<guint>(host_grace_.count()),
        [](gpointer self) -> gboolean {
          auto* icon = static_cast<AppIndicatorIcon*>(self);
          // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
          // the destructor or a later call would remove an id that no longer exists.
          icon->missing_timer_ = 0;
          if (!icon->host_present() && icon->on_host_missing_) icon->on_host_missing_();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnwick-id"));
    auto* icon = static_cast<AppIndicatorIcon*>(self);
    // The id points into the menu item's own copy, so a receiver that keeps it must copy the text.
    if (id && icon->on_menu_) icon->on_menu_(id);
  }

  void choose_icon() {
    app_indicator_set_icon_full(indicator_, theme_is_dark() ? kDarkPanelIcon : kLightPanelIcon,
                                "Tarnwick");
  }

  std::filesystem::path icon_dir_;
  AppIndicator* indicator_;
  // Null when the session bus could not be reached.
  GDBusConnection* bus_;
  std::function<void(std::string_view)> on_menu_;
  std::chrono::milliseconds host_grace_;
  GtkWidget* menu_ = nullptr;
  bool connected_ = false;
  gulong theme_handlers_[2] = {0, 0};
  guint missing_timer_ = 0;
  std::function<void()> on_host_missing_;
};

}  // namespace

AppIndicatorTrays::AppIndicatorTrays(std::string application_id,
                                     std::chrono::milliseconds host_grace)
    : application_id_(std::move(application_id)), host_grace_(host_grace) {}

errors::Result<std::unique_ptr<tray::TrayIcon>> AppIndicatorTrays::create(tray::Definition definition) {
  // The icons are files the tray host loads: a directory of this process in
  // the user's runtime directory. The program ends without tidying up, so the
  // directories of processes that are gone are removed here.
  std::filesystem::path runtime = g_get_user_runtime_dir();
  std::string prefix = application_id_ + "-tray-";
  remove_directories_of_ended_processes(runtime, prefix);
  std::filesystem::path icon_dir = runtime / (prefix + std::to_string(getpid()));
  std::error_code made;
  // A process that had the same pid may have left this directory behind, and create_directories
  // returns false for one that already exists, which the next test treats as failure.
  std::filesystem::remove_all(icon_dir, made);
  if (!std::filesystem::create_directories(icon_dir, made) || made) {
    return errors::fail(fmt::format("Failed to make the tray icon directory {}: {}",
                                    icon_dir.string(), made.message()));
  }
  for (auto [image, name] : {std::pair{&definition.icon_for_light_panel, kLightPanelIcon},
                             std::pair{&definition.icon_for_dark_panel, kDarkPanelIcon}}) {
    if (auto written = write_png(*image, icon_dir / (std::string(name) + ".png")); !written) {
      std::error_code ignored;
      std::filesystem::remove_all(icon_dir, ignored);
      return errors::fail(written.error());
    }
  }

  // AppIndicator's fallback icon (used when no StatusNotifier host answers)
  // looks for this directory in the default icon theme's search path and reads
  // past the end of that list when it is missing; put it there first.
  icon_dir = std::filesystem::canonical(icon_dir, made);
  if (made) {
    return errors::fail(fmt::format("Failed to resolve the tray icon directory: {}", made.message()));
  }
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());

  // AppIndicator opens its session bus connection asynchronously and, on a
  // busy machine, may ask for the StatusNotifier watcher before it is there:
  // it then never registers. Have the connection ready before it is made.
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  g_clear_error(&bus_error);  // without a bus, the missing-host road takes over

  AppIndicator* indicator = app_indicator_new_with_path(
      application_id_.c_str(), kLightPanelIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
      icon_dir.c_str());
  if (!indicator) {
    if (bus) g_object_unref(bus);
    return errors::fail("Failed to create the tray icon");
  }
  app_indicator_set_title(indicator, definition.tooltip.c_str());
  // From here the icon object owns the directory, indicator and bus reference, so if setting the
  // menu fails, its destructor releases them all.
  auto icon = std::make_unique<AppIndicatorIcon>(icon_dir, indicator, bus,
                                                 std::move(definition.on_menu), host_grace_);
  if (auto menu = icon->set_menu(definition.menu); !menu) return errors::fail(menu.error());
  // Activated last, once the icon and menu are set, so that a host is not shown a half-built item.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

}  // namespace x11
