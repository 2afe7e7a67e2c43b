#include "shell/single_instance.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/log.h"

namespace shell::single_instance {
namespace {

// GLib's unique application: its name on the session bus and its
// org.freedesktop.Application object, whose Activate a later start calls.
GApplication* application = nullptr;
std::function<void()> when_activated;

std::string text_of(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The object GApplication publishes for an id: "/" and the id with its dots
// as slashes and its dashes as underscores.
std::string object_path(const std::string& application_id) {
  std::string path = "/" + application_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Asks the copy that holds the name to come forward, and waits for its answer.
std::expected<void, std::string> activate_running_copy(const std::string& application_id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(text_of(error));
  GVariant* answer = g_dbus_connection_call_sync(
      bus, application_id.c_str(), object_path(application_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  g_object_unref(bus);
  if (!answer) return std::unexpected(text_of(error));
  g_variant_unref(answer);
  return {};
}

}  // namespace

std::expected<Claim, std::string> claim(const std::string& application_id) {
  if (!g_application_id_is_valid(application_id.c_str())) {
    return std::unexpected(fmt::format("\"{}\" is no application id", application_id));
  }
  GApplication* candidate = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(candidate, nullptr, &error)) {
    // The bus refused the name: the program runs, unguarded.
    logging::line(fmt::format("[shell] could not hold the name {} on the session bus: {}", application_id,
                              text_of(error)));
    g_object_unref(candidate);
    return Claim::first;
  }
  if (!g_application_get_is_remote(candidate)) {
    application = candidate;
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                       if (when_activated) when_activated();
                     }),
                     nullptr);
    return Claim::first;
  }
  g_object_unref(candidate);
  if (auto asked = activate_running_copy(application_id); !asked) {
    return std::unexpected(fmt::format("the copy that runs did not answer: {}", asked.error()));
  }
  return Claim::handed_over;
}

void on_activated(std::function<void()> activated) { when_activated = std::move(activated); }

namespace {

// Asks the bus for `method` on the application's name; its objects stay
// published on the connection either way.
void call_bus_about_the_name(const char* method, GVariant* (*arguments)(const char* id)) {
  if (!application) return;
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* id = g_application_get_application_id(application);
  if (!bus || !id) return;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, arguments(id), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
}

}  // namespace

void release() {
  call_bus_about_the_name("ReleaseName", [](const char* id) { return g_variant_new("(s)", id); });
}

void reclaim() {
  // As GApplication asks for it: no queueing behind another owner.
  constexpr guint32 kDoNotQueue = 4;
  call_bus_about_the_name("RequestName", [](const char* id) { return g_variant_new("(su)", id, kDoNotQueue); });
}

}  // namespace shell::single_instance
