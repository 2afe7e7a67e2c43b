#include "store/unnamed_recordings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <string>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "store/archive_files.h"

namespace history {
namespace {

// Every archive name the history holds. Any value but NULL counts, whatever
// its type, and a path by its last name: a value that might name a recording
// keeps it.
errors::Result<std::set<std::string, std::less<>>> named_recordings(sqlite::Connection& connection) {
  auto select = connection.prepare("SELECT audio_path FROM history WHERE audio_path IS NOT NULL");
  if (!select) return errors::fail(select.error());
  std::set<std::string, std::less<>> names;
  while (true) {
    // A failure half-way fails it all: a shorter list would pass for
    // recordings that no entry names.
    auto row = select->step();
    if (!row) return errors::fail(row.error());
    if (!*row) return names;
    std::string value = select->column_text(0);
    if (auto slash = value.rfind('/'); slash != std::string::npos) names.insert(value.substr(slash + 1));
    names.insert(std::move(value));
  }
}

}  // namespace

void remove_unnamed_recordings(db::Database& database) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return;
  auto kept = [](const errors::AppError& cause) {
    logging::line(fmt::format("[history] Kept the recordings that no entry names: cannot read the history: {}",
                              unicode::excerpt(cause.display())));
  };
  auto connection = database.lock();
  if (!connection) return kept(connection.error());
  auto named = named_recordings(**connection);
  if (!named) return kept(named.error());
  // The lock stays held: no entry is saved while the archive is looked at.
  auto removed = file_io::remove_files(*data_dir / audio_archive::kAudioDirName, [&](std::string_view name) {
    return audio_archive::is_recording_name(name) && !named->contains(name);
  });
  if (removed.empty()) return;
  logging::line(fmt::format("[history] Removed {} recording{} that no entry named: {}", removed.size(),
                            removed.size() == 1 ? "" : "s", fmt::join(removed, ", ")));
}

}  // namespace history
