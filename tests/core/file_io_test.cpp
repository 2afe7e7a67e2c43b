/*
 * Exercises whole-file writes, the recognition of their temporary names, the removal of chosen
 * files and the following of links, all on a real file system. Every fixture test works in a
 * temporary folder of its own and mostly judges by what the folder holds afterwards, not just by
 * the returned code. The temporary names are caught with inotify while a write runs, then handed
 * to the function that must recognise them.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/files.h"
#include "support/temp_home.h"

namespace {

using file_io::IfExists;
using test_support::list_dir;
using test_support::read_file;

class FileIoTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this removes the folder of that one test.
  ~FileIoTest() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir = test_support::make_temp_dir();
};

// What each mode does with the name: the folder then holds the expected file
// and nothing else (no temporary name is left either way).
TEST_F(FileIoTest, PutsTheWholeFileInPlaceOrLeavesTheNameAsItWas) {
  struct Case {
    const char* name;
    // No value means that the name does not exist before the write.
    std::optional<std::string> before;
    IfExists if_exists;
    std::error_code error;
    std::string after;
  };
  const Case cases[] = {
      {"a new name, fail", std::nullopt, IfExists::fail, {}, "new"},
      {"a new name, replace", std::nullopt, IfExists::replace, {}, "new"},
      {"a taken name, replace", "old", IfExists::replace, {}, "new"},
      {"a taken name, fail", "old", IfExists::fail, std::make_error_code(std::errc::file_exists), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the folder is made anew for each; otherwise a file left by
    // one case would turn "a new name" into a taken one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (c.before) test_support::write_file(dir / "file", *c.before);
    // A default error_code, written {} in the table, stands for success.
    EXPECT_EQ(file_io::write_file(dir / "file", "new", c.if_exists), c.error);
    EXPECT_EQ(read_file(dir / "file"), c.after);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"file"});
  }
}

TEST_F(FileIoTest, TheFileGetsTheModeGivenBeforeTheUmask) {
  // The umask belongs to the whole process. Fixing it at 022 makes the result independent of the
  // caller's setting: 0664 without the bits 022 is 0644. It is put back before the first ASSERT,
  // which could leave the test early.
  mode_t umask_before = ::umask(022);
  EXPECT_FALSE(file_io::write_file(dir / "entry", "x", IfExists::replace, 0664));
  ::umask(umask_before);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "entry").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A write that fails half-way (here a file size limit, as a full disk does)
// leaves neither the name nor a partial temporary file; an existing file
// stays whole.
TEST_F(FileIoTest, AWriteThatFailsHalfWayLeavesNothingBehind) {
  test_support::write_file(dir / "kept", "the old content");
  // 65536 bytes against a limit of 4096, so the write can begin but not finish.
  std::string big(64 * 1024, 'x');
  std::error_code new_name, replacing;
  {
    // The limit's guard lives in this block with the two writes alone; results are kept in
    // variables and checked after it has gone.
    test_support::ScopedFileSizeLimit small(4096);
    new_name = file_io::write_file(dir / "new", big, IfExists::fail);
    replacing = file_io::write_file(dir / "kept", big, IfExists::replace);
  }

  EXPECT_EQ(new_name, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(replacing, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(dir / "kept"), "the old content");
}

TEST_F(FileIoTest, AFolderThatIsAFileFailsWithNotADirectory) {
  test_support::write_file(dir / "audio", "a file where the folder belongs");
  for (auto if_exists : {IfExists::fail, IfExists::replace}) {
    // The parent of the name is a regular file, so no path below it can exist. Both modes must
    // report that, and neither may replace the file with a folder.
    EXPECT_EQ(file_io::write_file(dir / "audio" / "1.opus", "x", if_exists),
              std::make_error_code(std::errc::not_a_directory));
  }
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"audio"});
}

}  // namespace

namespace {

// The names that write_file gives its temporary files, as the folder saw
// them come into being.
std::vector<std::string> temporary_names_of_a_write(const std::filesystem::path& dir,
                                                     const std::string& file_name) {
  // IN_NONBLOCK lets the read loop below end: once the queue is empty, read returns -1 instead of
  // waiting for another event.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  // The watch has to be in place before the write, because inotify reports only what happens
  // later. IN_CREATE covers names newly made in the folder; a name that arrives by a rename is a
  // different event and is not listed.
  EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
  EXPECT_FALSE(file_io::write_file(dir / file_name, "x", IfExists::replace));
  std::vector<std::string> names;
  // The bytes are read as inotify_event records, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    // One read can return several records of different lengths, so they are walked one after
    // another.
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0) names.emplace_back(event->name);
      // len counts the name together with its padding NULs, so header plus len is the start of the
      // next record.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return names;
}

TEST_F(FileIoTest, TellsItsOwnTemporaryNamesFromEveryOtherName) {
  // The names real writes use, the version file's too: each names its file.
  for (std::string file_name : {"notes.txt", ".version", "1741529159123.opus", "a.tarnwick-tmp-k3v9x0qa"}) {
    auto created = temporary_names_of_a_write(dir, file_name);
    // Exactly one name must have been created, and created[0] is read next.
    ASSERT_EQ(created.size(), 1u) << file_name;
    EXPECT_EQ(file_io::temporary_name_target(created[0]), file_name) << created[0];
  }
  // A match needs a leading dot, a name that is not empty, ".tarnwick-tmp-" and exactly eight
  // lowercase letters or digits. So "..version.tarnwick-tmp-00000000" gives ".version", while
  // "..tarnwick-tmp-k3v9x0qa" leaves an empty name and is refused.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> target;
  } cases[] = {
      {".notes.txt.tarnwick-tmp-k3v9x0qa", "notes.txt"},
      {"..version.tarnwick-tmp-00000000", ".version"},
      {".a.tarnwick-tmp-zzzzzzzz", "a"},
      // Names a user or another program may well give a file: other
      // programs' temporary names, and ours cut, stretched or changed.
      {".notes.txt.tmp-20261217", std::nullopt},
      {".draft.md.tmp-abc12345", std::nullopt},
      {".notes.txt.tmp-k3v9x0qa", std::nullopt},
      {"notes.txt.tarnwick-tmp-k3v9x0qa", std::nullopt},
      {".notes.txt.tarnwick-tmp-K3V9X0QA", std::nullopt},
      {".notes.txt.tarnwick-tmp-k3v9x0q", std::nullopt},
      {".notes.txt.tarnwick-tmp-k3v9x0qab", std::nullopt},
      {".notes.txt.tarnwick-tmp-k3v9x0q_", std::nullopt},
      {".notes.txt.tarnwick_tmp-k3v9x0qa", std::nullopt},
      {".tarnwick-tmp-k3v9x0qa", std::nullopt},
      {"..tarnwick-tmp-k3v9x0qa", std::nullopt},
      {".notes.txt.part-k3v9x0", std::nullopt},
      {".notes.txt.swp", std::nullopt},
      {".notes.txt~", std::nullopt},
      {"notes.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_io::temporary_name_target(c.name), c.target) << c.name;
}

// Only regular files go: a link under a chosen name stays and so does what
// it leads to; a folder under a chosen name stays with what it holds.
TEST_F(FileIoTest, RemovesTheChosenRegularFilesAndNothingElse) {
  auto outside = test_support::make_temp_dir();
  test_support::write_file(outside / "target", "the link's target");
  test_support::write_file(dir / "gone-1", "x");
  test_support::write_file(dir / "gone-2", "x");
  test_support::write_file(dir / "kept", "x");
  std::filesystem::create_symlink(outside / "target", dir / "gone-link");
  std::filesystem::create_symlink(outside, dir / "gone-link-to-folder");
  std::filesystem::create_directory(dir / "gone-folder");
  test_support::write_file(dir / "gone-folder" / "inside", "x");

  std::vector<std::string> asked;
  // The callback records every name it is asked about, so the test can also check that "kept" and
  // the links were offered.
  auto removed = file_io::remove_files(dir, [&](std::string_view name) {
    asked.emplace_back(name);
    return name.starts_with("gone");
  });

  EXPECT_EQ(removed, (std::vector<std::string>{"gone-1", "gone-2"}));
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"gone-folder", "gone-link", "gone-link-to-folder", "kept"}));
  EXPECT_EQ(list_dir(dir / "gone-folder"), std::vector<std::string>{"inside"});
  EXPECT_EQ(read_file(outside / "target"), "the link's target");
  EXPECT_EQ(list_dir(outside), std::vector<std::string>{"target"});
  // A folder is listed in no fixed order, so the questions are sorted before they are compared.
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"gone-1", "gone-2", "gone-folder", "gone-link", "gone-link-to-folder",
                                             "kept"}));
  // A missing folder counts as one with nothing to remove.
  EXPECT_TRUE(file_io::remove_files(dir / "missing", [](std::string_view) { return true; }).empty());
  // A folder that is a link (to another program's folder) is not looked into.
  test_support::write_file(outside / "gone-3", "another program's");
  std::filesystem::create_symlink(outside, dir / "linked");
  // The callback agrees to everything, so only the refusal to enter a linked folder can keep the
  // files there.
  EXPECT_TRUE(file_io::remove_files(dir / "linked", [](std::string_view) { return true; }).empty());
  EXPECT_EQ(list_dir(outside), (std::vector<std::string>{"gone-3", "target"}));
  // This folder lies outside the fixture's own, whose destructor would not remove it.
  std::filesystem::remove_all(outside);
}

TEST_F(FileIoTest, FollowsTheLinksAtTheLastNameAsAnOpenWould) {
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory(dir / "prompts");
  auto prompts = dir / "prompts";
  // No a.txt is ever created in "elsewhere", so these links dangle. Following them must still give
  // the path, as a file about to be created would need.
  std::filesystem::create_symlink(dir / "elsewhere" / "a.txt", prompts / "absolute");
  // A relative target counts from the folder that holds the link, not from the working directory.
  // The expected path keeps its "..", since paths compare by their parts and
  // "prompts/../elsewhere" differs from "elsewhere".
  std::filesystem::create_symlink("../elsewhere/a.txt", prompts / "relative");
  std::filesystem::create_symlink("relative", prompts / "chain");
  // The link points at itself, so following it can never reach an end and must fail with an error.
  std::filesystem::create_symlink("loop", prompts / "loop");
  test_support::write_file(prompts / "plain", "x");
  struct Case {
    const char* name;
    std::filesystem::path followed;
  } cases[] = {
      {"plain", prompts / "plain"},
      {"missing", prompts / "missing"},
      {"absolute", dir / "elsewhere" / "a.txt"},
      {"relative", prompts / "../elsewhere/a.txt"},
      {"chain", prompts / "../elsewhere/a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_io::follow_links(prompts / c.name).value_or("(failed)"), c.followed) << c.name;
  }
  auto loop = file_io::follow_links(prompts / "loop");
  ASSERT_FALSE(loop) << *loop;
  EXPECT_EQ(loop.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace
