// What a quit, a crash or a kill in the middle of a write left behind, seen
// to at start: the temporary files of whole-file writes and of model
// downloads are removed, and the recordings that no history entry names are
// given entries of their own (store/unnamed_recordings.h).
//
// Only by a start that holds the data directory alone (data_dir::Lock), and
// before anything is written or a dictation can run: beside another copy of
// the program, in this desktop session or another, that copy's files in the
// making look just like leftovers, so such a start touches none and says so.
#pragma once

#include <filesystem>
#include <optional>

#include "store/data_dir_lock.h"
#include "store/db.h"

namespace app {

// The folders searched for temporary files are those the program writes
// whole files into: the data directory (models.json), its `audio` and
// `prompts` folders, each model's folder in `models` (downloads), and the
// folder of the launch-at-login entry (`autostart_entry`), where only that
// entry's own temporary names count. A folder that is a link (to a folder
// that other programs may use too) is not looked into. Every name removed is
// logged.
void remove_leftovers(db::Database& database, const data_dir::Lock& lock,
                      const std::optional<std::filesystem::path>& autostart_entry);

}  // namespace app
