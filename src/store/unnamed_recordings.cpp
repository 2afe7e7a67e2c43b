#include "store/unnamed_recordings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "store/archive_files.h"

namespace history {
namespace {

// Every archive name the history holds. Any value but NULL counts, whatever
// its type, and a path by its last name: a value that might name a recording
// keeps it from being named twice.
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

// The seconds since the epoch that a recording's name gives; none when its
// digits are too many for a number.
std::optional<int64_t> seconds_of(std::string_view name) {
  std::string_view digits = name.substr(0, name.find('.'));
  int64_t millis = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return millis / 1000;
}

// One entry per recording, all or none. Its time is the recording's, or the
// present one when the name gives no time SQLite can write.
errors::Result<void> add_entries(sqlite::Connection& connection, const std::vector<std::string>& recordings) {
  return sqlite::in_write_transaction(connection, [&]() -> errors::Result<void> {
    for (const auto& name : recordings) {
      auto insert = connection.prepare(
          "INSERT INTO history (raw_text, source_app, audio_path, created_at) "
          "VALUES ('', '', ?1, COALESCE(datetime(?2, 'unixepoch'), datetime('now')))");
      if (!insert) return errors::fail(insert.error());
      auto seconds = seconds_of(name);
      for (auto bound : {insert->bind_text(1, name),
                         seconds ? insert->bind_int64(2, *seconds) : insert->bind_optional_text(2, std::nullopt)}) {
        if (!bound) return errors::fail(bound.error());
      }
      if (auto ran = insert->run(); !ran) return errors::fail(ran.error());
    }
    return {};
  });
}

}  // namespace

void name_unnamed_recordings(db::Database& database) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return;
  auto kept = [](const errors::AppError& cause) {
    logging::line(fmt::format(
        "[history] Could not give the recordings that no entry names entries of their own (the next start tries "
        "again): {}",
        unicode::excerpt(cause.display())));
  };
  auto connection = database.lock();
  if (!connection) return kept(connection.error());
  auto named = named_recordings(**connection);
  if (!named) return kept(named.error());
  // The lock stays held: no entry is stored while the archive is looked at.
  auto unnamed = file_io::list_files(*data_dir / audio_archive::kAudioDirName, [&](std::string_view name) {
    return audio_archive::is_recording_name(name) && !named->contains(name);
  });
  if (unnamed.empty()) return;
  if (auto added = add_entries(**connection, unnamed); !added) return kept(added.error());
  const bool one = unnamed.size() == 1;
  logging::line(fmt::format("[history] Added {} entr{} without a text for the recording{} that no entry named, to "
                            "transcribe from the History tab: {}",
                            unnamed.size(), one ? "y" : "ies", one ? "" : "s", fmt::join(unnamed, ", ")));
}

}  // namespace history
