/*
 * Cleans up at start in two steps: it removes temporary files from a list of folders, then has the
 * recordings without an entry named. Both depend on the lock saying that this process is alone;
 * otherwise the function logs the reason and changes nothing. A file counts as temporary when
 * file_io can derive from its name the target it was written for, so other files stay.
 */
#include "app/leftovers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/prompts/prompts.h"
#include "store/archive_files.h"
#include "store/model_manager.h"
#include "store/unnamed_recordings.h"

namespace app {
namespace {

namespace fs = std::filesystem;

void log_removed(const fs::path& folder, const std::vector<std::string>& removed) {
  if (removed.empty()) return;
  logging::line(fmt::format("[setup] Removed {} temporary file{} that an interrupted write left in {}: {}",
                            removed.size(), removed.size() == 1 ? "" : "s", folder.string(),
                            fmt::join(removed, ", ")));
}

bool is_temporary_name(std::string_view name) { return file_io::temporary_name_target(name).has_value(); }

// One folder per model, where its downloads write; none through a link.
std::vector<fs::path> model_folders() {
  std::vector<fs::path> folders;
  auto models = model_manager::get_models_dir();
  std::error_code error;
  // A models folder that is itself a link yields no folders at all, just as an unknown one does.
  // If the folder cannot be opened, the iterator starts at its end and the list stays empty too.
  if (!models || fs::is_symlink(*models, error)) return folders;
  for (const auto& entry : fs::directory_iterator(*models, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) folders.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes the order of removal and of the log
  // lines repeatable.
  std::ranges::sort(folders);
  return folders;
}

}  // namespace

void remove_leftovers(db::Database& database, const data_dir::Lock& lock,
                      const std::optional<fs::path>& autostart_entry) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return;
  // This has to come before the first removal: a temporary file of another running copy cannot be
  // told from an abandoned one by its name.
  if (!lock.alone()) {
    logging::line(fmt::format(
        "[setup] Kept what an interrupted run may have left in {} (temporary files, unfinished downloads, "
        "recordings that no entry names) for a start that runs alone: {}",
        data_dir->string(), lock.why_not_alone()));
    return;
  }
  // Each folder is listed by itself, the data directory next to its own subfolders, and gets its
  // own log line when something was removed.
  std::vector<fs::path> folders{*data_dir, *data_dir / audio_archive::kAudioDirName, polish::prompt_dir()};
  std::ranges::move(model_folders(), std::back_inserter(folders));
  for (const auto& folder : folders) log_removed(folder, file_io::remove_files(folder, is_temporary_name));
  // A folder that other programs' entries share.
  if (autostart_entry) {
    auto folder = autostart_entry->parent_path();
    auto entry_name = autostart_entry->filename().string();
    // Here a temporary name is not enough: its target must also equal the entry's file name, so
    // the temporary files of neighbouring entries are left alone.
    log_removed(folder, file_io::remove_files(folder, [&](std::string_view name) {
                  return file_io::temporary_name_target(name) == entry_name;
                }));
  }
  history::name_unnamed_recordings(database);
}

}  // namespace app
