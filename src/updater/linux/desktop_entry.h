// Puts an installation on the user's PATH and into the application menu: the
// launcher (a link through `current`) and the menu entry that starts it. Both
// name only `current`, so an update leaves them as they are.
#pragma once

#include <string>

#include "core/errors.h"
#include "updater/linux/installation.h"

namespace updater {

// The menu entry's text (freedesktop.org desktop entry).
errors::Result<std::string> desktop_entry_text(const Installation& installation);

// Writes the launcher and the menu entry, each replaced in one step by a
// name of its own with ".new" appended (linux/install_files.h): a link found
// at either name, or at its ".new", is replaced or removed, never followed.
errors::Result<void> write_launcher_and_menu_entry(const Installation& installation);

}  // namespace updater
