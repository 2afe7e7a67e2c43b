#include "shell/single_instance.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "core/log.h"
#include "core/unicode_text.h"

namespace shell::single_instance {
namespace {

// GLib's unique application: its name on the session bus and its
// org.freedesktop.Application object, whose Activate a later start calls.
GApplication* application = nullptr;
std::function<void()> when_activated;

// How long a start waits for the bus and for the copy that holds the name,
// all its questions together (D-Bus's own default is 25 s for each): a
// stopped or hung copy must not hold a start up, and one that cannot answer
// in this time is no copy to hand over to.
constexpr int kAnswerTimeoutMs = 5000;

// A question asked as that time runs out still gets this long: the bus
// daemon answers at once, and the start ends near its bound.
constexpr int kLeastWaitMs = 250;

// A holder that goes away while it is asked makes the start ask again, from
// the name up; holders that keep coming and going end it after this many
// rounds, or when its time is up.
constexpr int kRounds = 3;

// How long a holder without the application's object is given to publish it.
constexpr gulong kPublishingPauseUs = 250'000;

// RequestName's flag and answers, as the bus daemon numbers them.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

struct BusError {
  // What the bus or the name's holder said, as a log line or a dialog may
  // show it: another program's error can be of any length and hold line
  // feeds.
  std::string text;
  // The D-Bus error's name, when the bus or another program sent it.
  std::string name;
  bool timed_out = false;
  // Sent back by the bus or another program (not made by GDBus here).
  bool remote = false;
};

BusError error_of(GError* error) {
  BusError failure;
  if (!error) {
    failure.text = "unknown error";
    return failure;
  }
  failure.timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  failure.remote = g_dbus_error_is_remote_error(error);
  if (failure.remote) {
    gchar* name = g_dbus_error_get_remote_error(error);
    failure.name = name ? name : "";
    g_free(name);
    g_dbus_error_strip_remote_error(error);
    failure.text = unicode::excerpt(fmt::format("{}: {}", failure.name, error->message));
  } else {
    failure.text = unicode::excerpt(error->message);
  }
  g_error_free(error);
  return failure;
}

// The end of the time that a start's questions share, whatever the holder
// does: answers late, answers late with an error and is asked again, or
// comes and goes.
class Deadline {
 public:
  Deadline() : end_(Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs)) {}

  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
  }
  bool passed() const { return left().count() <= 0; }
  // How long the next question may wait for its answer.
  int wait_ms() const { return std::max(static_cast<int>(left().count()), kLeastWaitMs); }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// One call on the bus, answered within `wait_ms`.
std::expected<GVariant*, BusError> call(GDBusConnection* bus, const char* destination, const char* path,
                                        const char* interface, const char* method, GVariant* arguments,
                                        const GVariantType* answer_type, int wait_ms) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, answer_type,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, wait_ms, nullptr, &error);
  if (!answer) return std::unexpected(error_of(error));
  return answer;
}

std::expected<GVariant*, BusError> ask_the_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                                               const GVariantType* answer_type, int wait_ms) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
              answer_type, wait_ms);
}

std::string bus_did_not_answer(const BusError& error) {
  return fmt::format("the session bus did not answer in {} s: {}", kAnswerTimeoutMs / 1000, error.text);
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

// The connection that holds the name now (its unique name), or none.
std::expected<std::optional<std::string>, BusError> holder_of(GDBusConnection* bus, const std::string& name,
                                                              const Deadline& deadline) {
  auto answer = ask_the_bus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                            deadline.wait_ms());
  if (!answer) {
    // The bus's one answer for a name nobody holds.
    if (!answer.error().timed_out) return std::nullopt;
    return std::unexpected(answer.error());
  }
  const gchar* owner = nullptr;
  g_variant_get(*answer, "(&s)", &owner);
  std::string holder = owner;
  g_variant_unref(*answer);
  return holder;
}

// Publishes GLib's unique application on the name this process now holds:
// its registration asks for the name again, and is told it has it. A later
// start that asks in between finds no object yet, and asks once more.
void publish(const std::string& application_id) {
  GApplication* candidate = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(candidate, nullptr, &error) || g_application_get_is_remote(candidate)) {
    // The name stays held, so no other copy starts beside this one; this
    // copy cannot be brought forward.
    logging::line(fmt::format("[shell] could not publish the application on the session bus: {}",
                              error_of(error).text));
    g_object_unref(candidate);
    return;
  }
  application = candidate;
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                     if (when_activated) when_activated();
                   }),
                   nullptr);
}

// The holder of the name went away (or gave the name up) before it came
// forward: the name is asked for again.
struct HolderLeft {};
using Round = std::variant<Claim, std::string, HolderLeft>;

std::expected<GVariant*, BusError> activate(GDBusConnection* bus, const std::string& application_id,
                                            const std::string& holder, const Deadline& deadline) {
  return call(bus, holder.c_str(), object_path(application_id).c_str(), "org.freedesktop.Application", "Activate",
              g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
              deadline.wait_ms());
}

// Asks the copy that holds the name to come forward, and waits for its
// answer within the start's bound. It is asked by its own connection's name,
// and once it has answered the bus is asked whether it still holds the name:
// a holder that went away or gave the name up meanwhile is no copy that runs.
Round hand_over(GDBusConnection* bus, const std::string& application_id, const std::string& holder,
                const Deadline& deadline) {
  auto answer = activate(bus, application_id, holder, deadline);
  if (!answer && answer.error().name == "org.freedesktop.DBus.Error.UnknownMethod" &&
      deadline.left() > std::chrono::microseconds(kPublishingPauseUs)) {
    // A copy publishes its object a moment after it took the name: one
    // without the object is asked once more, in the time left, before it
    // counts as another program.
    g_usleep(kPublishingPauseUs);
    answer = activate(bus, application_id, holder, deadline);
  }
  if (answer) g_variant_unref(*answer);
  auto holder_now = holder_of(bus, application_id, deadline);
  if (!holder_now) return bus_did_not_answer(holder_now.error());
  if (*holder_now != holder) return HolderLeft{};
  if (answer) return Claim::handed_over;
  const BusError& error = answer.error();
  if (error.timed_out) {
    return fmt::format("another copy is running, but it did not answer in {} s: {}", kAnswerTimeoutMs / 1000,
                       error.text);
  }
  if (error.remote) {
    return fmt::format("the program that holds the name {} on the session bus answered with an error: {}",
                       application_id, error.text);
  }
  return fmt::format("another copy is running, but it could not be asked to come forward: {}", error.text);
}

// Asks the bus for the name, and hands over to its holder when it has one.
// The bus gives the name to one asker only, so of starts at the same moment
// one holds it and the others hand over to that one.
Round take_or_hand_over(GDBusConnection* bus, const std::string& application_id, const Deadline& deadline) {
  auto requested = ask_the_bus(bus, "RequestName", g_variant_new("(su)", application_id.c_str(), kDoNotQueue),
                               G_VARIANT_TYPE("(u)"), deadline.wait_ms());
  if (!requested) {
    if (requested.error().timed_out) return bus_did_not_answer(requested.error());
    // The bus refused the name: the program runs, unguarded.
    logging::line(fmt::format("[shell] could not hold the name {} on the session bus: {}", application_id,
                              requested.error().text));
    return Claim::first;
  }
  guint32 reply = 0;
  g_variant_get(*requested, "(u)", &reply);
  g_variant_unref(*requested);
  if (reply == kPrimaryOwner || reply == kAlreadyOwner) {
    publish(application_id);
    return Claim::first;
  }
  auto holder = holder_of(bus, application_id, deadline);
  if (!holder) return bus_did_not_answer(holder.error());
  if (!*holder) return HolderLeft{};
  return hand_over(bus, application_id, **holder, deadline);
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
                              error_of(error).text));
    return Claim::first;
  }
  std::expected<Claim, std::string> claimed;
  const Deadline deadline;
  for (int round = 1;; ++round) {
    Round outcome = take_or_hand_over(bus, application_id, deadline);
    if (auto* done = std::get_if<Claim>(&outcome)) {
      claimed = *done;
      break;
    }
    if (auto* reason = std::get_if<std::string>(&outcome)) {
      claimed = std::unexpected(std::move(*reason));
      break;
    }
    if (round == kRounds || deadline.passed()) {
      claimed = std::unexpected(fmt::format("the name {} on the session bus changed hands {} {} while this start "
                                            "asked its holder to come forward",
                                            application_id, round, round == 1 ? "time" : "times"));
      break;
    }
    logging::line(fmt::format("[shell] the copy that held the name {} gave it up before it came forward: "
                              "this start asks for the name again",
                              application_id));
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
  auto answer = ask_the_bus(bus, method, arguments(id), nullptr, kAnswerTimeoutMs);
  if (answer) g_variant_unref(*answer);
}

}  // namespace

void release() {
  call_bus_about_the_name("ReleaseName", [](const char* id) { return g_variant_new("(s)", id); });
}

void reclaim() {
  // As GApplication asks for it: no queueing behind another owner.
  call_bus_about_the_name("RequestName", [](const char* id) { return g_variant_new("(su)", id, kDoNotQueue); });
}

}  // namespace shell::single_instance
