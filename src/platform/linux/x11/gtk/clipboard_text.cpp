#include "platform/linux/x11/gtk/clipboard_text.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/x11/x_clients.h"

namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;

// One write's text, as the toolkit holds it while we own the clipboard: a
// new one per write, so that the end of the one before (its clear function)
// is told from the start of the next.
struct OwnedText {
  std::string text;
  unsigned long serial;  // this write's number; never 0
};

struct Watch {
  WaitedForRequest waited_for;
  std::function<void(WatchedText)> done;
  guint bound_timer = 0;
};

// The user's text a paste keeps, and the write of the paste that came after.
struct Kept {
  std::string text;
  unsigned long pasted_serial = 0;  // 0 until the paste has written its text
};

// Main loop only. The text the clipboard holds as ours, or null.
OwnedText* owned_text = nullptr;
unsigned long last_serial = 0;
// The watches of that text, in the order they began.
std::vector<std::unique_ptr<Watch>> watches;
std::optional<Kept> kept;

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Whether a window of this program owns the clipboard as the X server sees
// it now: the toolkit hears that another program took it only once its main
// loop runs. Our pages' own copies (the History tab's) are the web view's.
bool toolkit_owns_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const ClientIds toolkit = client_ids(xdisplay);
  const ::Window owner = XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
  return same_client(owner, toolkit.base, toolkit.mask);
}

// Whether the clipboard holds the text we wrote last.
bool clipboard_is_ours() { return owned_text && toolkit_owns_clipboard(); }

void end_watch(std::vector<std::unique_ptr<Watch>>::iterator found, WatchedText fate) {
  std::unique_ptr<Watch> watch = std::move(*found);
  watches.erase(found);
  if (watch->bound_timer) g_source_remove(watch->bound_timer);
  watch->done(fate);
}

void end_watches(WatchedText fate) {
  while (!watches.empty()) end_watch(watches.begin(), fate);
}

gboolean end_watch_at_bound(gpointer data) {
  auto found = std::ranges::find_if(watches, [data](const auto& watch) { return watch.get() == data; });
  (*found)->bound_timer = 0;  // removed by returning
  end_watch(found, WatchedText::not_asked);
  return G_SOURCE_REMOVE;
}

// The window behind the request the toolkit is answering now. A request of
// our own comes with no event of the X server: the toolkit answers it
// directly.
XID requestor_of_this_request() {
  XID requestor = toolkit_client_base();
  if (GdkEvent* event = gtk_get_current_event()) {
    if (event->type == GDK_SELECTION_REQUEST) {
      requestor = event->selection.requestor ? gdk_x11_window_get_xid(event->selection.requestor) : 0;
    }
    gdk_event_free(event);
  }
  return requestor;
}

// The toolkit calls this once per request of one of our text targets; it
// answers the list of targets itself.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const std::string& text = static_cast<OwnedText*>(data)->text;
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
  const XID requestor = requestor_of_this_request();
  std::vector<const Watch*> answered;
  for (const auto& watch : watches) {
    if (watch->waited_for(requestor)) answered.push_back(watch.get());
  }
  for (const Watch* watch : answered) {
    // Each one's `done` may have ended others meanwhile.
    auto found = std::ranges::find_if(watches, [watch](const auto& each) { return each.get() == watch; });
    if (found != watches.end()) end_watch(found, WatchedText::taken);
  }
}

void text_gone(GtkClipboard*, gpointer data) {
  auto* text = static_cast<OwnedText*>(data);
  if (text == owned_text) owned_text = nullptr;
  delete text;
  end_watches(WatchedText::replaced);
}

// The text forms we offer and a clipboard manager keeps.
struct TextTargets {
  TextTargets() {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    table = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
  }
  ~TextTargets() { gtk_target_table_free(table, count); }
  TextTargets(const TextTargets&) = delete;
  TextTargets& operator=(const TextTargets&) = delete;

  std::vector<GdkAtom> atoms() const {
    std::vector<GdkAtom> atoms;
    for (gint i = 0; i < count; ++i) atoms.push_back(gdk_atom_intern(table[i].target, FALSE));
    return atoms;
  }

  GtkTargetEntry* table = nullptr;
  gint count = 0;
};

const TextTargets& text_targets() {
  static const TextTargets targets;
  return targets;
}

}  // namespace

void read_clipboard_text(std::chrono::milliseconds bound, std::function<void(errors::Result<std::string>)> done) {
  if (clipboard_is_ours()) return done(owned_text->text);
  read_selection_text(bound, kClipboardTextCap, std::move(done));
}

void write_clipboard_text(std::string_view text) {
  const TextTargets& targets = text_targets();
  auto* owned = new OwnedText{std::string(text), ++last_serial};
  // The text before goes through text_gone here, when we held it.
  if (gtk_clipboard_set_with_data(clipboard(), targets.table, static_cast<guint>(targets.count), give_text,
                                  text_gone, owned)) {
    owned_text = owned;
    if (kept && kept->pasted_serial == 0) kept->pasted_serial = owned->serial;
    // A clipboard manager may keep the text when we end.
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
  } else {
    delete owned;
  }
}

void keep_clipboard_text(std::chrono::milliseconds bound, std::function<void(errors::Result<void>)> done) {
  read_clipboard_text(bound, [done = std::move(done)](errors::Result<std::string> text) {
    kept = Kept{text ? *text : std::string()};
    const bool kept_whole = text || text.error().message == kClipboardHoldsNoText;
    done(kept_whole ? errors::Result<void>() : errors::fail(std::move(text.error())));
  });
}

KeptText put_back_kept_text() {
  if (!kept) return KeptText::nothing_kept;
  Kept user = std::move(*std::exchange(kept, std::nullopt));
  if (!clipboard_is_ours() || owned_text->serial != user.pasted_serial) return KeptText::left;
  write_clipboard_text(user.text);
  return KeptText::put_back;
}

void watch_clipboard_text(std::chrono::milliseconds bound, WaitedForRequest waited_for,
                          std::function<void(WatchedText)> done) {
  if (!owned_text) {
    done(WatchedText::replaced);
    return;
  }
  auto watch = std::make_unique<Watch>(Watch{std::move(waited_for), std::move(done)});
  watch->bound_timer = g_timeout_add(static_cast<guint>(bound.count()), end_watch_at_bound, watch.get());
  watches.push_back(std::move(watch));
}

XID toolkit_client_base() { return client_ids(gdk_x11_display_get_xdisplay(gdk_display_get_default())).base; }

HandOver hand_clipboard_to_manager(Clock::time_point deadline) {
  GdkDisplay* display = gdk_display_get_default();
  if (!toolkit_owns_clipboard()) return HandOver::not_ours;
  if (!gdk_display_supports_clipboard_persistence(display)) return HandOver::no_manager;

  // The manager's answer comes to a window of ours; it asks the clipboard's
  // owner for the text meanwhile.
  GtkWidget* receiver = gtk_invisible_new();
  gtk_widget_add_events(receiver, GDK_PROPERTY_CHANGE_MASK);
  gtk_widget_realize(receiver);
  GdkWindow* window = gtk_widget_get_window(receiver);
  std::vector<GdkAtom> atoms = text_targets().atoms();
  gdk_display_store_clipboard(display, window, gdk_x11_get_server_time(window), atoms.data(),
                              static_cast<gint>(atoms.size()));

  const GdkAtom manager = gdk_atom_intern_static_string("CLIPBOARD_MANAGER");
  std::optional<HandOver> answer;
  std::vector<GdkEvent*> waiting;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  while (!answer) {
    if (GdkEvent* event = gdk_event_get()) {
      switch (event->type) {
        case GDK_SELECTION_NOTIFY:
          if (event->selection.window == window && event->selection.selection == manager) {
            // A refusal names no property, which the toolkit reports as the target itself.
            const bool refused =
                event->selection.property == GDK_NONE || event->selection.property == event->selection.target;
            answer = refused ? HandOver::refused : HandOver::kept;
            gdk_event_free(event);
            break;
          }
          [[fallthrough]];
        case GDK_SELECTION_REQUEST:
        case GDK_SELECTION_CLEAR:
        case GDK_PROPERTY_NOTIFY:  // a long text goes in parts, each when the asker has read the last
          gtk_main_do_event(event);
          gdk_event_free(event);
          break;
        default:
          waiting.push_back(event);
      }
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      answer = HandOver::no_answer;
    } else if (!XPending(xdisplay)) {
      pollfd connection{ConnectionNumber(xdisplay), POLLIN, 0};
      poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
  }
  for (GdkEvent* event : waiting) {
    gdk_event_put(event);
    gdk_event_free(event);
  }
  gtk_widget_destroy(receiver);
  return *answer;
}

}  // namespace x11
