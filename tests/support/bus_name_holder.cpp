/*
 * Plays another application on the session bus, so that a test can decide how a second start is
 * answered. The constructor connects, publishes the application's object where the chosen answer
 * calls for it, and starts a thread that runs the holder's own main context. It does not claim the
 * name: take() does that, and release() gives it up. Each Activate call then arrives on the
 * holder's thread, is counted, runs the test's callback and gets the chosen answer. The destructor
 * stops that thread before it takes the rest apart.
 */
#include "support/bus_name_holder.h"

#include <gio/gio.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_support {
namespace {

// GDBus checks calls against this description, so only Activate with one a{sv} argument reaches
// the handler. It declares no properties, which is why the table of handlers can leave those
// entries null.
constexpr const char* kApplicationInterface = R"(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
</node>)";

// Where GApplication publishes the object of an application id.
std::string object_path(const std::string& name) {
  // For example, "a.b-c" becomes "/a/b_c": object paths allow no dots or hyphens.
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Takes over the error and frees it, so the caller must not use it afterwards. Null gives "unknown
// error".
std::string text_of(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Shared by the test's thread and the holder's. The name, the answer and its texts are set before
// the thread starts and only read afterwards; what both sides touch later is atomic or waits for
// the join.
struct BusNameHolder::State {
  std::string name;
  Answer answer = Answer::come_forward;
  std::string error_name;
  std::string message;
  std::function<void()> first;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  // Zero means not registered, both here and for the filter, so the destructor knows what to undo.
  guint object = 0;
  guint filter = 0;
  std::atomic<bool> publish_asked{false};
  std::thread thread;
  std::atomic<int> activations{0};
  // Calls left unanswered, answered by nobody until the holder ends.
  std::vector<GDBusMethodInvocation*> unanswered;

  // Publishes the application's object: nullptr, or why it cannot.
  GError* publish() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        .method_call =
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer state) {
              // The method's name needs no check, as the interface has only one.
              static_cast<State*>(state)->activated(invocation);
            },
        .get_property = nullptr,
        .set_property = nullptr,
        .padding = {},
    };
    GError* error = nullptr;
    object = g_dbus_connection_register_object(connection, object_path(name).c_str(), node->interfaces[0], &vtable,
                                               this, nullptr, &error);
    g_dbus_node_info_unref(node);
    return error;
  }

  // Publishes the object, on the holder's thread, once GDBus has answered a
  // first call without it.
  static GDBusMessage* publish_after_first_call(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                                gpointer state) {
    auto* self = static_cast<State*>(state);
    // An outgoing error is GDBus itself refusing a call for want of the object. The exchange lets
    // only the first such reply ask for publishing.
    if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR &&
        !self->publish_asked.exchange(true)) {
      // Filters run on GDBus's worker thread, so the registration is handed to the holder's
      // context. The refusal still goes out unchanged, and only a later call finds the object.
      g_main_context_invoke(
          self->context,
          +[](gpointer state) {
            auto* self = static_cast<State*>(state);
            if (!self->object) {
              if (GError* error = self->publish()) g_error_free(error);
            }
            return G_SOURCE_REMOVE;
          },
          self);
    }
    return message;
  }

  // Used from the holder's thread when it gives way and from the test's thread through release().
  // It waits for the bus to reply, so the name has been dealt with on return.
  void release_name() {
    GVariant* released = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (released) g_variant_unref(released);
  }

  // Runs on the holder's thread. The count goes up before the callback, so the callback already
  // sees this call, and the caller is still waiting for its answer while the callback runs.
  void activated(GDBusMethodInvocation* invocation) {
    ++activations;
    if (first) first();
    switch (answer) {
      case Answer::come_forward:
      case Answer::publishes_late:
        // A null value is an empty, successful reply. Returning a value or an error also gives up
        // the invocation, so an answered call must not be kept.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
      case Answer::error:
        g_dbus_method_invocation_return_dbus_error(invocation, error_name.c_str(), message.c_str());
        break;
      case Answer::none:
        // Keeping the invocation keeps the call open: the caller hears nothing until its own
        // timeout or the holder's end.
        unanswered.push_back(invocation);
        break;
      case Answer::leave:
        unanswered.push_back(invocation);
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        break;
      case Answer::give_way:
        // The name is released before the reply, so a caller that has its answer can claim the
        // name at once.
        release_name();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
      // Nothing is published for this answer, so no call gets here.
      case Answer::not_an_application:
        break;
    }
  }
};

BusNameHolder::BusNameHolder(std::string name, Answer answer, std::function<void()> first)
    : BusNameHolder(std::move(name), answer, std::move(first), "", "") {}

BusNameHolder::BusNameHolder(std::string name, std::string error_name, std::string message,
                             std::function<void()> first)
    : BusNameHolder(std::move(name), Answer::error, std::move(first), std::move(error_name), std::move(message)) {}

BusNameHolder::BusNameHolder(std::string name, Answer answer, std::function<void()> first, std::string error_name,
                             std::string message)
    : state_(std::make_unique<State>()) {
  state_->name = std::move(name);
  state_->answer = answer;
  state_->first = std::move(first);
  state_->error_name = std::move(error_name);
  state_->message = std::move(message);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);

  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) throw std::runtime_error("no session bus: " + text_of(error));
  // Its calls are handled on its own thread, in its own main context.
  g_main_context_push_thread_default(state_->context);
  // A connection of its own, not the process's shared one, makes the holder a separate peer with
  // its own unique name, even when the code under test runs in the same process.
  state_->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  // For a late publisher only the filter is set; the object follows after the first refused call.
  // Otherwise the object is there before the name can be taken, so whoever finds the name also
  // finds the object.
  if (state_->connection && answer == Answer::publishes_late) {
    state_->filter =
        g_dbus_connection_add_filter(state_->connection, State::publish_after_first_call, state_.get(), nullptr);
  } else if (state_->connection && answer != Answer::not_an_application) {
    error = state_->publish();
  }
  g_main_context_pop_thread_default(state_->context);
  if (!state_->connection) throw std::runtime_error("cannot connect to the session bus: " + text_of(error));
  if (error) throw std::runtime_error("cannot publish the application's object: " + text_of(error));

  state_->thread = std::thread([state = state_.get()] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
}

BusNameHolder::~BusNameHolder() {
  if (state_->filter) g_dbus_connection_remove_filter(state_->connection, state_->filter);
  g_main_loop_quit(state_->loop);
  // After the join the list of unanswered calls and the context belong to this thread alone.
  state_->thread.join();
  // What is left queued in the holder's context: once while its connection
  // is there, and once more for what the connection's closing queued.
  auto drain = [&] {
    while (g_main_context_iteration(state_->context, FALSE)) {
    }
  };
  drain();
  // These were never answered, so the holder still owns them and must drop them itself.
  for (GDBusMethodInvocation* invocation : state_->unanswered) g_object_unref(invocation);
  if (state_->object) g_dbus_connection_unregister_object(state_->connection, state_->object);
  // The holder may have closed its connection already, when its answer was to leave.
  if (!g_dbus_connection_is_closed(state_->connection)) {
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
  }
  g_object_unref(state_->connection);
  g_main_loop_unref(state_->loop);
  drain();
  g_main_context_unref(state_->context);
}

// True only if this call made the holder the owner. It does not wait in line behind another owner,
// and asking again while already holding the name gives false, since the bus then sends a
// different reply.
bool BusNameHolder::take() {
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GVariant* answer = g_dbus_connection_call_sync(
      state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", state_->name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (!answer) return false;
  guint32 reply = 0;
  g_variant_get(answer, "(u)", &reply);
  g_variant_unref(answer);
  return reply == kPrimaryOwner;
}

void BusNameHolder::release() { state_->release_name(); }

// The connection's own address on the bus, which can be compared with what bus_name_holder_of
// returns.
std::string BusNameHolder::unique_name() const {
  const gchar* name = g_dbus_connection_get_unique_name(state_->connection);
  return name ? name : "";
}

int BusNameHolder::activations() const { return state_->activations; }

// Gives the owner's unique name, or an empty text when there is no session bus or nobody owns the
// name.
std::string bus_name_holder_of(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "";
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!answer) return "";
  const gchar* owner = nullptr;
  g_variant_get(answer, "(&s)", &owner);
  // The text still belongs to the reply, so it is copied before the reply is freed.
  std::string holder = owner;
  g_variant_unref(answer);
  return holder;
}

}  // namespace test_support
