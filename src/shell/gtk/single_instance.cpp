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

// How long a start waits for the bus or for the copy that holds the name
// (D-Bus's own default is 25 s): a stopped or hung copy must not hold a
// start up, and one that cannot answer in this time is no copy to hand over to.
constexpr int kAnswerTimeoutMs = 5000;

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

struct BusError {
  std::string text;
  bool timed_out;
};

// Whether the name has an owner, as the bus says.
std::expected<bool, BusError> name_has_owner(GDBusConnection* bus, const std::string& name) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr,
      &error);
  if (!answer) {
    bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    return std::unexpected(BusError{text_of(error), timed_out});
  }
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

// Asks the copy that holds the name to come forward, and waits a bounded
// time for its answer.
std::expected<Claim, std::string> hand_over(GDBusConnection* bus, const std::string& application_id) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, application_id.c_str(), object_path(application_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr, &error);
  if (!answer) {
    return std::unexpected(fmt::format("another copy is running, but it did not answer in {} s: {}",
                                       kAnswerTimeoutMs / 1000, text_of(error)));
  }
  g_variant_unref(answer);
  return Claim::handed_over;
}

// Takes the name through GLib's unique application, which publishes the
// object that later starts activate. The name had no owner a moment ago; a
// start that took it in between gets the hand-over.
std::expected<Claim, std::string> take_the_name(GDBusConnection* bus, const std::string& application_id) {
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
  return hand_over(bus, application_id);
}

}  // namespace

std::expected<Claim, std::string> claim(const std::string& application_id) {
  if (!g_application_id_is_valid(application_id.c_str())) {
    return std::unexpected(fmt::format("\"{}\" is no application id", application_id));
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // No session bus: the program runs, unguarded.
    logging::line(fmt::format("[shell] could not hold the name {} on the session bus: {}", application_id,
                              text_of(error)));
    return Claim::first;
  }
  // GLib's registration, when the name is held, asks the holder for its
  // actions and waits as long as D-Bus lets it: a held name is asked about
  // here first, within the bound.
  std::expected<Claim, std::string> claimed;
  auto owned = name_has_owner(bus, application_id);
  if (!owned && owned.error().timed_out) {
    claimed = std::unexpected(fmt::format("the session bus did not answer in {} s: {}", kAnswerTimeoutMs / 1000,
                                          owned.error().text));
  } else if (owned && *owned) {
    claimed = hand_over(bus, application_id);
  } else {
    // Free, or a bus that refuses the question: GLib asks for the name.
    claimed = take_the_name(bus, application_id);
  }
  g_object_unref(bus);
  return claimed;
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
                                                 G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, nullptr);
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
