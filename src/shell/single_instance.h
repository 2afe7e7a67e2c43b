// One copy of the application per desktop session. The first start holds
// the application's name on the session bus; a later start asks that copy to
// come forward and ends, so two copies never share the data directory, the
// hotkeys or the tray. A copy that replaces itself with a new start gives the
// name up first, for the new program to take. Defined by the platform layer
// (src/shell/gtk).
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace shell::single_instance {

enum class Claim {
  // This process is the one copy: it holds the name.
  first,
  // Another copy runs, and has been asked to come forward.
  handed_over,
};

// Before anything else is started. Without a session bus (or with one that
// refuses the name) every start is a first one. A holder of the name that
// goes away (or gives the name up) before it comes forward leaves the name
// to this start. Fails with a description, within about 5 s in all whatever
// the holder does, when the holder or the bus itself does not answer (a
// stopped or hung copy still holds the data directory), or when the holder
// answers with an error (a program that is not this one may hold the name).
std::expected<Claim, std::string> claim(const std::string& application_id);

// Main loop: `activated` runs each time a later start hands over. Nothing
// before a first claim.
void on_activated(std::function<void()> activated);

// Gives the name up now: before the process is replaced by a new start, or
// when it cannot start and only says why, so that a later start is not told
// that this one comes forward.
void release();
// Holds the name again, after a replacement that did not happen.
void reclaim();

}  // namespace shell::single_instance
