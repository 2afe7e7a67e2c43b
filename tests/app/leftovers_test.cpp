// What an interrupted run left, removed at start: temporary files of the
// program's own naming in the folders it writes whole files into, and
// recordings no entry names.
#include "app/leftovers.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "store/history.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempHome;

TEST(Leftovers, AtStartTheProgramsOwnTemporaryFilesGoAndNothingElse) {
  TempHome home;
  auto database = std::move(*db::open_database(home.data_dir()));
  const fs::path data = home.data_dir();
  const fs::path autostart = home.home() / ".config" / "autostart";
  const fs::path outside = home.home() / "voice.opus";
  test_support::write_file(outside, "a file a link leads to");

  enum class Kind { file, link, folder };
  struct Case {
    fs::path path;
    Kind kind;
    bool removed;
  } cases[] = {
      // A write cut short in each folder the program writes whole files into.
      {data / ".models.json.tmp-k3v9x0qa", Kind::file, true},
      {data / "audio" / ".1741529159123.opus.tmp-0a1b2c3d", Kind::file, true},
      {data / "prompts" / ".polish.txt.tmp-zz99zz99", Kind::file, true},
      {data / "prompts" / "..version.tmp-k3v9x0qa", Kind::file, true},
      {autostart / ".com.tarnwick.app.desktop.tmp-k3v9x0qa", Kind::file, true},
      // A model download cut short.
      {data / "models" / "whisper" / ".ggml-base.bin.part-Ab12Cd", Kind::file, true},
      // What merely looks like one.
      {data / "models.json.tmp-k3v9x0qa", Kind::file, false},
      {data / "prompts" / ".polish.txt.tmp-K3V9X0QA", Kind::file, false},
      {data / "prompts" / ".polish.txt.tmp-k3v9x0q", Kind::file, false},
      {data / "prompts" / "polish.txt", Kind::file, false},
      // Another program's entry beside the launch-at-login entry.
      {autostart / ".other.desktop.tmp-k3v9x0qa", Kind::file, false},
      // A folder the program does not write whole files into.
      {home.home() / ".notes.txt.tmp-k3v9x0qa", Kind::file, false},
      {data / "models" / ".notes.txt.tmp-k3v9x0qa", Kind::file, false},
      // Never the program's making: a link (its target stays too) and a folder.
      {data / "audio" / ".1741529159124.opus.tmp-k3v9x0qa", Kind::link, false},
      {data / "prompts" / ".lang_same.txt.tmp-k3v9x0qa", Kind::folder, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path.parent_path());
    switch (c.kind) {
      case Kind::file: test_support::write_file(c.path, "x"); break;
      case Kind::link: fs::create_symlink(outside, c.path); break;
      case Kind::folder: fs::create_directories(c.path / "inside"); break;
    }
  }

  std::vector<std::string> lines;
  {
    logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    app::remove_leftovers(*database, autostart / "com.tarnwick.app.desktop");
  }

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
  }
  EXPECT_TRUE(fs::is_symlink(data / "audio" / ".1741529159124.opus.tmp-k3v9x0qa"));
  EXPECT_EQ(test_support::read_file(outside), "a file a link leads to");
  EXPECT_TRUE(fs::is_directory(data / "prompts" / ".lang_same.txt.tmp-k3v9x0qa" / "inside"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[setup] Removed 1 temporary file that an interrupted write left in " + data.string(),
                       "[setup] Removed 1 temporary file that an interrupted write left in " + (data / "audio").string(),
                       "[setup] Removed 2 temporary files that an interrupted write left in " +
                           (data / "prompts").string(),
                       "[setup] Removed 1 temporary file that an interrupted write left in " + autostart.string(),
                   }));
}

// The same start removes the recordings that a quit between the archive
// write and the history save left without an entry.
TEST(Leftovers, AtStartARecordingNoEntryNamesGoes) {
  TempHome home;
  auto database = std::move(*db::open_database(home.data_dir()));
  const fs::path audio = home.data_dir() / "audio";
  fs::create_directories(audio);
  test_support::write_file(audio / "1741529159001.opus", "OggS");
  test_support::write_file(audio / "1741529159002.opus", "OggS");
  ASSERT_TRUE(history::save_history(*database, "kept", std::nullopt, std::nullopt, "1741529159001.opus"));

  app::remove_leftovers(*database, std::nullopt);
  EXPECT_EQ(test_support::list_dir(audio), std::vector<std::string>{"1741529159001.opus"});
}

}  // namespace
