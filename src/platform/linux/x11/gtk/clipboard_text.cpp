#include "platform/linux/x11/gtk/clipboard_text.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace x11 {
namespace {

// One write's text, as the toolkit holds it while we own the clipboard: a
// new one per write, so that the end of the one before (its clear function)
// is told from the start of the next.
struct OwnedText {
  std::string text;
};

struct Watch {
  std::function<void(WatchedText)> done;
  guint bound_timer = 0;
};

// Main loop only. The text the clipboard holds as ours, or null.
OwnedText* owned_text = nullptr;
// The watches of that text, in the order they began.
std::vector<std::unique_ptr<Watch>> watches;

void end_watches(WatchedText fate) {
  auto ending = std::exchange(watches, {});
  for (auto& watch : ending) {
    g_source_remove(watch->bound_timer);
    watch->done(fate);
  }
}

gboolean end_watch_at_bound(gpointer data) {
  auto found = std::ranges::find_if(watches, [data](const auto& watch) { return watch.get() == data; });
  std::unique_ptr<Watch> watch = std::move(*found);
  watches.erase(found);
  watch->done(WatchedText::not_asked);
  return G_SOURCE_REMOVE;
}

// The toolkit calls this once per request of one of our text targets; it
// answers the list of targets itself.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const std::string& text = static_cast<OwnedText*>(data)->text;
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
  end_watches(WatchedText::taken);
}

void text_gone(GtkClipboard*, gpointer data) {
  auto* text = static_cast<OwnedText*>(data);
  if (text == owned_text) owned_text = nullptr;
  delete text;
  end_watches(WatchedText::replaced);
}

}  // namespace

void read_clipboard_text(std::function<void(errors::Result<std::string>)> done) {
  using Done = std::function<void(errors::Result<std::string>)>;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        if (text) {
          (*done)(std::string(text));
        } else {
          (*done)(errors::fail(std::string(kClipboardHoldsNoText)));
        }
      },
      new Done(std::move(done)));
}

void write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* owned = new OwnedText{std::string(text)};
  // The text before goes through text_gone here, when we held it.
  if (gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give_text, text_gone, owned)) {
    owned_text = owned;
    // A clipboard manager may keep the text when we end.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  } else {
    delete owned;
  }
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
}

void watch_clipboard_text(std::chrono::milliseconds bound, std::function<void(WatchedText)> done) {
  if (!owned_text) {
    done(WatchedText::replaced);
    return;
  }
  auto watch = std::make_unique<Watch>(Watch{std::move(done)});
  watch->bound_timer = g_timeout_add(static_cast<guint>(bound.count()), end_watch_at_bound, watch.get());
  watches.push_back(std::move(watch));
}

}  // namespace x11
