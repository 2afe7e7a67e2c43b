#include "platform/linux/x11/services/x11_desktop_services.h"

#include <fmt/format.h>
#include <glib.h>

#include "core/log.h"
#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/services/active_window.h"
#include "platform/linux/x11/services/child_process.h"
#include "platform/linux/x11/keyboard/xtest_paste.h"
#include "platform/linux/x11/x_clients.h"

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
  // The keys have reached the server, and the window that took them asks for
  // the text when it gets to them. Clipboard managers ask too, as the
  // clipboard changes hands and at any time after: only a request of the
  // program that took the keys, any window of its X client, counts.
  watch_clipboard_text(kPasteTakenBound, asked_by_client_of(window_in_front(*connection_)),
                       [done = std::move(done)](WatchedText fate) {
                         done(fate == WatchedText::replaced ? desktop_services::ClipboardAfterPaste::other_content
                                                            : desktop_services::ClipboardAfterPaste::pasted_content);
                       });
}

WaitedForRequest X11DesktopServices::asked_by_client_of(::Window window) const {
  // Without a window in front to tell it by, whoever asks first is taken
  // for it.
  if (window == None) return [](XID) { return true; };
  return [window, mask = client_ids(connection_->display()).mask](XID requestor) {
    return same_client(requestor, window, mask);
  };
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

void X11DesktopServices::keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) {
  if (put_back_kept_text() == KeptText::put_back) {
    logging::line("[clipboard] a paste still waited for the window in front: the user's text is back on the clipboard");
  }
  const auto began = std::chrono::steady_clock::now();
  switch (hand_clipboard_to_manager(deadline)) {
    case HandOver::kept:
      logging::line("[clipboard] the clipboard manager keeps the clipboard's text after the program ends");
      break;
    case HandOver::refused:
      logging::line("[clipboard] the clipboard manager took none of the clipboard's text, which ends with the program");
      break;
    case HandOver::no_answer:
      logging::line(fmt::format(
          "[clipboard] the clipboard manager did not answer within {} ms: the clipboard's text ends with the program",
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - began).count()));
      break;
    case HandOver::no_manager:
      logging::line("[clipboard] no clipboard manager runs: the clipboard's text ends with the program");
      break;
    case HandOver::not_ours:
      break;
  }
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
