#include "platform/linux/x11/gtk/clipboard_text.h"

#include <gtk/gtk.h>

#include <memory>

namespace x11 {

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
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

}  // namespace x11
