// What a quit, a crash or a kill in the middle of a write left behind,
// removed at start: the temporary files of whole-file writes and of model
// downloads, and the recordings that no history entry names.
//
// Only once this copy knows it is the one copy of its data directory (a
// second start gives way before it gets here, so it never takes a running
// copy's file in the making), and before anything is written or a dictation
// can run.
#pragma once

#include <filesystem>
#include <optional>

#include "store/db.h"

namespace app {

// The folders searched for temporary files are those the program writes
// whole files into: the data directory (models.json), its `audio` and
// `prompts` folders, and the folder of the launch-at-login entry
// (`autostart_entry`), where only that entry's own temporary names count.
void remove_leftovers(db::Database& database, const std::optional<std::filesystem::path>& autostart_entry);

}  // namespace app
