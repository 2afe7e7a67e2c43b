// Another X client with a focused text field, for the tests of what reaches
// the window in front: it reports on standard output, one line each,
//   ready <window id>            once it has the keyboard focus
//   press|release <keysym name> <keycode> <modifier state in hex>
//   text <the field's text>      after every change
//   clip <text> | clip-none      the answer to clip-get
//   targets <target> ...         the answer to clip-targets
// and takes commands on standard input: "clear", "present", "clip-set <text>",
// "clip-get", "clip-targets" (the clipboard's list of targets alone, as a
// program asks before it takes the content).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* window = nullptr;
GtkWidget* entry = nullptr;
bool announced = false;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  char line[256];
  std::snprintf(line, sizeof line, "%s %s %u 0x%x",
                event->type == GDK_KEY_PRESS ? "press" : "release", name ? name : "?",
                event->hardware_keycode, event->state & GDK_MODIFIER_MASK);
  say(line);
  return FALSE;
}

void on_changed(GtkEditable*, gpointer) { say(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(entry))); }

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!announced) {
    announced = true;
    say("ready " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  }
  return FALSE;
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* raw = nullptr;
  if (!(condition & G_IO_IN) || g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) !=
                                    G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command = raw;
  g_free(raw);
  if (!command.empty() && command.back() == '\n') command.pop_back();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "clear") {
    gtk_entry_set_text(GTK_ENTRY(entry), "");
  } else if (command == "present") {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdk_window));
  } else if (command.starts_with("clip-set ")) {
    std::string text = command.substr(9);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    say("clip-set");
  } else if (command == "clip-targets") {
    gtk_clipboard_request_targets(
        clipboard,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer) {
          std::string line = "targets";
          for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            line += std::string(" ") + name;
            g_free(name);
          }
          say(line);
        },
        nullptr);
  } else if (command == "clip-get") {
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer) {
          say(text ? std::string("clip ") + text : std::string("clip-none"));
        },
        nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("tarnwick-text-field");
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(entry, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command,
                 nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
