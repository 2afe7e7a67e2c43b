#include "platform/linux/x11/services/x11_desktop_services.h"

#include <glib.h>

#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/services/active_window.h"
#include "platform/linux/x11/services/child_process.h"
#include "platform/linux/x11/keyboard/xtest_paste.h"

namespace x11 {
namespace {

struct SoundSettings {
  const char* program;
  std::vector<std::string> arguments;
};

// Sound settings of the common desktops, each opened where it lists the inputs.
const SoundSettings kSoundSettings[] = {
    {"gnome-control-center", {"sound"}},
    {"systemsettings", {"kcm_pulseaudio"}},
    {"pavucontrol", {"--tab=4"}},
};

}  // namespace

X11DesktopServices::X11DesktopServices(Connection* connection, HotkeyGrabs* grabs)
    : connection_(connection), grabs_(grabs) {}

void X11DesktopServices::paste(Pasted done) {
  if (!connection_) return done(errors::fail(std::string(desktop_services::kKeyDownFailed)));
  auto pasted = paste_with_xtest(*connection_, grabs_);
  if (!pasted) return done(errors::fail(std::move(pasted.error())));
  // The keys have reached the server. A request the main loop hands over
  // from here on counts as the window's: a clipboard manager's, made as the
  // clipboard changed hands, was answered in the wait before the keys.
  watch_clipboard_text(kPasteTakenBound, [done = std::move(done)](WatchedText fate) {
    done(fate == WatchedText::replaced ? desktop_services::ClipboardAfterPaste::other_content
                                         : desktop_services::ClipboardAfterPaste::pasted_content);
  });
}

std::string X11DesktopServices::frontmost_application() {
  if (!connection_) return "Unknown";
  return x11::frontmost_application(*connection_);
}

bool X11DesktopServices::can_post_keys() { return connection_ && has_xtest(*connection_); }

void X11DesktopServices::open_sound_settings() {
  std::vector<std::string> command = sound_settings_command();
  if (!command.empty()) launch_detached(command);
}

std::vector<std::string> sound_settings_command() {
  for (const auto& settings : kSoundSettings) {
    if (gchar* path = g_find_program_in_path(settings.program)) {
      std::vector<std::string> command{path};
      g_free(path);
      command.insert(command.end(), settings.arguments.begin(), settings.arguments.end());
      return command;
    }
  }
  return {};
}

}  // namespace x11
