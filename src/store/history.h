// The dictation history: the `history` table offered to the pages newest
// first, the recordings its entries name in the audio archive, retention at
// start-up, re-transcription through the cloud service, and export of a
// recording.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dictation_records.h"
#include "core/errors.h"
#include "store/db.h"

namespace history {

// One row as the pages see it; the JSON form keeps this member order.
struct HistoryEntry {
  int64_t id = 0;
  std::string raw_text;
  std::optional<std::string> polished_text;
  std::optional<std::string> language;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> source_app;
  std::optional<std::string> audio_path;
  std::string created_at;

  bool operator==(const HistoryEntry&) const = default;
};

// {"id":..,"raw_text":..,...,"created_at":..}: all eight members, absent values as null.
void to_json(nlohmann::ordered_json& json, const HistoryEntry& entry);

inline constexpr int64_t kDefaultLimit = 100;
inline constexpr std::string_view kNoArchivedAudio = "This entry has no archived audio to retry.";
inline constexpr std::string_view kNoTextHeard = "The service heard no text in this recording; the entry is unchanged.";

// Highest id first. A negative limit means no limit.
errors::Result<std::vector<HistoryEntry>> get_history(db::Database& database,
                                                      std::optional<int64_t> limit,
                                                      std::optional<int64_t> offset);

// Returns the new entry's id. A missing source application is stored as "".
// When the row cannot be stored, the archived recording it names is removed
// (unless another row names it), and the removal logged with the cause: the
// page tells the user that the dictation was not saved, and nothing of it
// stays behind.
errors::Result<int64_t> save_history(db::Database& database, std::string_view raw_text,
                                     const std::optional<std::string>& polished_text,
                                     const std::optional<std::string>& source_app,
                                     const std::optional<std::string>& audio_path);

// The same row, stored by a quit in the recorder page's place (the
// dictations it took over): when it cannot be stored, its recording stays,
// and the next start names it (unnamed_recordings.h).
errors::Result<int64_t> save_history_at_quit(db::Database& database, std::string_view raw_text,
                                             const std::optional<std::string>& polished_text,
                                             const std::optional<std::string>& audio_path);

// Deleting entries removes their rows first, and their recordings only once
// the rows are gone, and only those that no remaining row names: a deletion
// that fails (another program writing to the database, a quit meanwhile)
// leaves every entry with its recording. Whatever comes of removing a
// recording, the command succeeds.

// Deletes the entry's row, then its recording.
errors::Result<void> delete_history(db::Database& database, int64_t id);

// Deletes every row, then the recordings they named.
errors::Result<void> clear_history(db::Database& database);

// Start-up retention: deletes the entries older than `history_retention`
// ("7days", "30days", "90days"), then their recordings. Never fails; a
// poisoned lock or a failing statement ends it silently.
void prune_expired(db::Database& database);

// The cloud dictation as the retry uses it: cloud::dictate_opus, or a test's
// fake. The recording is lent for the call.
using CloudDictation = std::function<errors::Result<cloud::DictateResult>(
    std::span<const uint8_t> audio, const cloud::DictateOptions& options)>;

// Sends the entry's archived recording to the cloud service again and stores
// its texts; returns the service's final text, or its transcript when the
// final text is blank (both blank: kNoTextHeard, and nothing changes). The
// database is free while the recording is read and uploaded.
errors::Result<std::string> retry_history(db::Database& database, int64_t id,
                                          const CloudDictation& dictate);

// Copies an archived recording (contents and permission bits) to a file the
// user chose, replacing it. Takes no lock.
errors::Result<void> save_history_audio(std::string_view file_name, std::string_view target_path);

}  // namespace history
