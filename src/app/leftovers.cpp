#include "app/leftovers.h"

#include <fmt/format.h>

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

void log_removed(const std::filesystem::path& folder, const std::vector<std::string>& removed) {
  if (removed.empty()) return;
  logging::line(fmt::format("[setup] Removed {} temporary file{} that an interrupted write left in {}", removed.size(),
                            removed.size() == 1 ? "" : "s", folder.string()));
}

}  // namespace

void remove_leftovers(db::Database& database, const std::optional<std::filesystem::path>& autostart_entry) {
  model_manager::remove_unfinished_downloads();
  if (auto data_dir = paths::data_dir()) {
    for (const auto& folder : {*data_dir, *data_dir / audio_archive::kAudioDirName, polish::prompt_dir()}) {
      log_removed(folder, file_io::remove_files(folder, file_io::is_temporary_name));
    }
  }
  // A folder that other programs' entries share.
  if (autostart_entry) {
    auto folder = autostart_entry->parent_path();
    auto entry_name = autostart_entry->filename().string();
    log_removed(folder, file_io::remove_files(folder, [&](std::string_view name) {
                  return file_io::is_temporary_name_of(name, entry_name);
                }));
  }
  history::remove_unnamed_recordings(database);
}

}  // namespace app
