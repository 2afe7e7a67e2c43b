// What an interrupted run left, seen to at a start that holds the data
// directory alone: temporary files of the program's own naming in the
// folders it writes whole files into are removed, and recordings no entry
// names get entries; a start beside another copy touches none of it.
#include "app/leftovers.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "store/history.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempHome;

struct Start {
  TempHome home;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  fs::path data = home.data_dir();
  fs::path audio = data / "audio";

  // The start's clearing, with what it logged.
  std::vector<std::string> remove_leftovers(const data_dir::Lock& lock,
                                            const std::optional<fs::path>& autostart_entry = std::nullopt) {
    std::vector<std::string> lines;
    logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    app::remove_leftovers(*database, lock, autostart_entry);
    return lines;
  }
};

std::string removed_line(const fs::path& folder, const std::string& names, int count = 1) {
  return "[setup] Removed " + std::to_string(count) + " temporary file" + (count == 1 ? "" : "s") +
         " that an interrupted write left in " + folder.string() + ": " + names;
}

TEST(Leftovers, AtAStartAloneTheProgramsOwnTemporaryFilesGoAndNothingElse) {
  Start start;
  const fs::path& data = start.data;
  const fs::path autostart = start.home.home() / ".config" / "autostart";
  const fs::path models = data / "models";
  const fs::path outside = start.home.home() / "voice.opus";
  const fs::path notes = start.home.home() / "notes";
  test_support::write_file(outside, "a file a link leads to");

  enum class Kind { file, link, folder };
  struct Case {
    fs::path path;
    Kind kind;
    bool removed;
  } cases[] = {
      // A write cut short in each folder the program writes whole files into.
      {data / ".models.json.tarnwick-tmp-k3v9x0qa", Kind::file, true},
      {data / "audio" / ".1741529159123.opus.tarnwick-tmp-0a1b2c3d", Kind::file, true},
      {data / "prompts" / ".polish.txt.tarnwick-tmp-zz99zz99", Kind::file, true},
      {data / "prompts" / "..version.tarnwick-tmp-k3v9x0qa", Kind::file, true},
      {autostart / ".com.tarnwick.app.desktop.tarnwick-tmp-k3v9x0qa", Kind::file, true},
      // A model download cut short.
      {models / "whisper" / ".ggml-base.bin.tarnwick-tmp-ab12cd34", Kind::file, true},
      // What merely looks like one: a user's, another program's, ours changed.
      {data / ".notes.txt.tmp-20261217", Kind::file, false},
      {data / ".models.json.tmp-k3v9x0qa", Kind::file, false},
      {data / "models.json.tarnwick-tmp-k3v9x0qa", Kind::file, false},
      {data / "prompts" / ".polish.txt.tarnwick-tmp-K3V9X0QA", Kind::file, false},
      {data / "prompts" / ".polish.txt.tarnwick-tmp-k3v9x0q", Kind::file, false},
      {data / "prompts" / "polish.txt", Kind::file, false},
      {models / "whisper" / ".ggml-base.bin.part-Ab12Cd", Kind::file, false},
      // Another program's entry beside the launch-at-login entry.
      {autostart / ".other.desktop.tarnwick-tmp-k3v9x0qa", Kind::file, false},
      // A folder the program does not write whole files into.
      {start.home.home() / ".notes.txt.tarnwick-tmp-k3v9x0qa", Kind::file, false},
      {models / ".notes.txt.tarnwick-tmp-k3v9x0qa", Kind::file, false},
      // Never the program's making: a link (its target stays too) and a folder.
      {data / "audio" / ".1741529159124.opus.tarnwick-tmp-k3v9x0qa", Kind::link, false},
      {data / "prompts" / ".lang_same.txt.tarnwick-tmp-k3v9x0qa", Kind::folder, false},
      // A folder that a model's folder links to: the user's, with what other
      // programs keep there.
      {notes / ".draft.md.tmp-abc12345", Kind::file, false},
      {notes / ".ggml-base.bin.tarnwick-tmp-k3v9x0qa", Kind::file, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path.parent_path());
    switch (c.kind) {
      case Kind::file: test_support::write_file(c.path, "x"); break;
      case Kind::link: fs::create_symlink(outside, c.path); break;
      case Kind::folder: fs::create_directories(c.path / "inside"); break;
    }
  }
  fs::create_directory_symlink(notes, models / "linked");

  auto lines = start.remove_leftovers(data_dir::Lock::take(data), autostart / "com.tarnwick.app.desktop");

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
  }
  EXPECT_TRUE(fs::is_symlink(data / "audio" / ".1741529159124.opus.tarnwick-tmp-k3v9x0qa"));
  EXPECT_EQ(test_support::read_file(outside), "a file a link leads to");
  EXPECT_TRUE(fs::is_directory(data / "prompts" / ".lang_same.txt.tarnwick-tmp-k3v9x0qa" / "inside"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       removed_line(data, ".models.json.tarnwick-tmp-k3v9x0qa"),
                       removed_line(data / "audio", ".1741529159123.opus.tarnwick-tmp-0a1b2c3d"),
                       removed_line(data / "prompts",
                                    "..version.tarnwick-tmp-k3v9x0qa, .polish.txt.tarnwick-tmp-zz99zz99", 2),
                       removed_line(models / "whisper", ".ggml-base.bin.tarnwick-tmp-ab12cd34"),
                       removed_line(autostart, ".com.tarnwick.app.desktop.tarnwick-tmp-k3v9x0qa"),
                   }));
}

// A prompts folder that is a link to a folder of the user's, which other
// programs write into too: nothing in it is taken for the program's.
TEST(Leftovers, AFolderThatIsALinkIsNotLookedInto) {
  Start start;
  const fs::path shared = start.home.home() / "Documents" / "prompts";
  fs::create_directories(shared);
  fs::create_directory_symlink(shared, start.data / "prompts");
  for (auto name : {".draft.md.tmp-abc12345", ".notes.txt.tarnwick-tmp-k3v9x0qa"}) {
    test_support::write_file(shared / name, "another program's");
  }
  fs::create_directory(start.audio);
  test_support::write_file(start.audio / "1741529159001.opus", "OggS");
  fs::rename(start.audio, start.home.home() / "Recordings");
  fs::create_directory_symlink(start.home.home() / "Recordings", start.audio);

  EXPECT_EQ(start.remove_leftovers(data_dir::Lock::take(start.data)), std::vector<std::string>{});
  EXPECT_EQ(test_support::list_dir(shared),
            (std::vector<std::string>{".draft.md.tmp-abc12345", ".notes.txt.tarnwick-tmp-k3v9x0qa"}));
  EXPECT_EQ(test_support::list_dir(start.audio), std::vector<std::string>{"1741529159001.opus"});
}

// The same start keeps the recordings that a kill between the archive write
// and the history save left without an entry, and gives each an entry.
TEST(Leftovers, AtAStartAloneARecordingNoEntryNamesGetsAnEntry) {
  Start start;
  fs::create_directories(start.audio);
  test_support::write_file(start.audio / "1741529159001.opus", "OggS");
  test_support::write_file(start.audio / "1741529159002.opus", "OggS");
  ASSERT_TRUE(history::save_history(*start.database, "kept", std::nullopt, std::nullopt, "1741529159001.opus"));

  EXPECT_EQ(start.remove_leftovers(data_dir::Lock::take(start.data)),
            std::vector<std::string>{"[history] Added 1 entry without a text for the recording that no entry named, "
                                     "to transcribe from the History tab: 1741529159002.opus"});
  EXPECT_EQ(test_support::list_dir(start.audio),
            (std::vector<std::string>{"1741529159001.opus", "1741529159002.opus"}));
  auto entries = *history::get_history(*start.database, -1, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].raw_text, "");
  EXPECT_EQ(entries[0].audio_path, "1741529159002.opus");
}

// Beside another copy (another desktop session on the same home), a
// recording no entry names yet and a temporary file may be that copy's in
// the making: a start that does not hold the data directory alone removes
// nothing and adds no entry, and says why.
TEST(Leftovers, AStartBesideAnotherCopyRemovesNothingAndSaysSo) {
  Start start;
  fs::create_directories(start.audio);
  test_support::write_file(start.audio / "1741529159002.opus", "OggS");
  test_support::write_file(start.audio / ".1741529159003.opus.tarnwick-tmp-k3v9x0qa", "Og");
  test_support::write_file(start.data / ".models.json.tarnwick-tmp-k3v9x0qa", "{");
  auto before = test_support::list_dir(start.audio);

  auto running = data_dir::Lock::take(start.data);
  running.share();
  auto lines = start.remove_leftovers(data_dir::Lock::take(start.data));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[setup] Kept what an interrupted run may have left in " + start.data.string() +
                       " (temporary files, unfinished downloads, recordings that no entry names) for a start "
                       "that runs alone: another copy of Tarnwick runs on it (maybe in another desktop session)"});
  EXPECT_EQ(test_support::list_dir(start.audio), before);
  EXPECT_TRUE(fs::exists(start.data / ".models.json.tarnwick-tmp-k3v9x0qa"));
  EXPECT_TRUE(history::get_history(*start.database, -1, 0)->empty());
}

}  // namespace
