#include "engine/prompts/prompts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <tuple>

#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/prompts/builtin_prompts.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempHome;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string builtin(std::string_view name) {
  for (const auto& prompt : polish::kBuiltinPrompts) {
    if (prompt.file_name == name) return std::string(prompt.text);
  }
  ADD_FAILURE() << "no built-in text " << name;
  return {};
}

class PromptsTest : public testing::Test {
 protected:
  TempHome home;
  fs::path dir = home.data_dir() / "prompts";
  std::vector<std::string> logged;
  logging::ScopedSink sink{[this](std::string_view line) { logged.emplace_back(line); }};
};

TEST(BuiltinPromptsTest, TheTenTextsInTheOrderStartUpWritesThem) {
  std::vector<std::string_view> names;
  for (const auto& prompt : polish::kBuiltinPrompts) names.push_back(prompt.file_name);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "punctuation.txt", "polish.txt", "polish_coding.txt", "polish_chat.txt",
                       "polish_email.txt", "polish_article.txt", "lang_same.txt", "translate.txt",
                       "validate_same.txt", "validate_translate.txt"}));

  EXPECT_EQ(builtin("lang_same.txt"),
            "# Language\n"
            "Output MUST be in the SAME language as the input. NEVER translate.\n"
            "If the input is Chinese, output Chinese. If the input is English, output English.\n"
            "你绝对不可以翻译。中文输入必须输出中文。English input must output English.\n");
  EXPECT_EQ(builtin("translate.txt"),
            "You are a translator. Translate the user's input text to {{target_language}}.\n"
            "\n"
            "Rules:\n"
            "- Translate naturally, not word-by-word. Use natural expressions in {{target_language}}\n"
            "- Keep proper nouns, brand names, and technical terms in their original form\n"
            "- Keep numbers, dates, and measurements in standard format for {{target_language}}\n"
            "- Output ONLY the translation in {{target_language}}. Do NOT include the "
            "original-language text alongside.\n"
            "- Do NOT add explanations, commentary, or quotation marks around the result.\n");
  EXPECT_EQ(builtin("lang_same.txt").size(), 255u);
  EXPECT_EQ(builtin("translate.txt").size(), 518u);

  // The judges read the labels the cloud client sends and answer in one word.
  for (auto name : {"validate_same.txt", "validate_translate.txt"}) {
    auto text = builtin(name);
    EXPECT_NE(text.find("Text A"), std::string::npos) << name;
    EXPECT_NE(text.find("Text B"), std::string::npos) << name;
    EXPECT_TRUE(text.ends_with("Reply with only one word: PASS or FAIL.\n")) << name;
  }
  EXPECT_NE(builtin("validate_translate.txt").find("{{target_language}}"), std::string::npos);
  EXPECT_EQ(builtin("validate_same.txt").find("{{target_language}}"), std::string::npos);
}

TEST(PromptNamesTest, PresetFilesAndTheTargetPlaceholder) {
  EXPECT_EQ(polish::preset_prompt_file("general"), "polish.txt");
  EXPECT_EQ(polish::preset_prompt_file("chat"), "polish_chat.txt");
  EXPECT_EQ(polish::preset_prompt_file("refined"), "polish_refined.txt");
  EXPECT_EQ(polish::fill_target_language("to {{target_language}}; in {{target_language}}.", "Deutsch"),
            "to Deutsch; in Deutsch.");
  EXPECT_EQ(polish::fill_target_language("{{target_language}}", "{{target_language}}"),
            "{{target_language}}");
}

// The built-in texts end with a line feed, which loading trims.
std::string trimmed_builtin(std::string_view name) {
  auto text = builtin(name);
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

TEST_F(PromptsTest, LoadPromptReadsTrimsOrWritesTheDefault) {
  const std::string generic(polish::kGenericPrompt);
  const std::string invalid_utf8 = "\xff\xfe polish";
  struct Case {
    const char* file;
    std::optional<std::string> before;  // the file's content first; none = no file
    std::string loaded;
    std::string after;  // the file's content afterwards
  } cases[] = {
      {"polish.txt", std::nullopt, trimmed_builtin("polish.txt"), builtin("polish.txt")},
      {"polish_refined.txt", std::nullopt, generic, generic},
      {"polish_chat.txt", "\u3000 my own prompt\n\n", "my own prompt", "\u3000 my own prompt\n\n"},
      {"polish_email.txt", " \n\t\n", "", " \n\t\n"},
      {"translate.txt", invalid_utf8, trimmed_builtin("translate.txt"), invalid_utf8},
      {"polish_other.txt", invalid_utf8, generic, invalid_utf8},
  };
  for (const auto& c : cases) {
    if (c.before) write_file(dir / c.file, *c.before);
    EXPECT_EQ(polish::load_prompt(c.file), c.loaded) << c.file;
    EXPECT_EQ(read_file(dir / c.file), c.after) << c.file;
  }

  // An edit takes effect at the next load; a deleted file comes back.
  write_file(dir / "polish_refined.txt", "edited");
  EXPECT_EQ(polish::load_prompt("polish_refined.txt"), "edited");
  fs::remove(dir / "polish.txt");
  EXPECT_EQ(polish::load_prompt("polish.txt"), trimmed_builtin("polish.txt"));
  EXPECT_TRUE(fs::exists(dir / "polish.txt"));
}

TEST_F(PromptsTest, ANameThatIsNotBareGivesTheGenericPromptAndTouchesNothing) {
  for (std::string name : std::vector<std::string>{"../escape.txt", "sub/polish.txt", "/tmp/polish.txt", std::string("a\0b.txt", 7)}) {
    EXPECT_EQ(polish::load_prompt(name), polish::kGenericPrompt);
  }
  EXPECT_FALSE(fs::exists(home.data_dir()));
  EXPECT_FALSE(fs::exists(home.data_dir() / "escape.txt"));
}

TEST_F(PromptsTest, ADanglingSymlinkIsNotWrittenThrough) {
  fs::create_directories(dir);
  fs::create_symlink(home.home() / "elsewhere.txt", dir / "polish.txt");
  EXPECT_EQ(polish::load_prompt("polish.txt"), trimmed_builtin("polish.txt"));
  polish::ensure_prompt_files();
  EXPECT_FALSE(fs::exists(home.home() / "elsewhere.txt"));
}

TEST_F(PromptsTest, EnsurePromptFilesWritesOnlyTheMissingOnes) {
  polish::ensure_prompt_files();
  for (const auto& prompt : polish::kBuiltinPrompts) {
    EXPECT_EQ(read_file(dir / prompt.file_name), prompt.text) << prompt.file_name;
  }
  EXPECT_FALSE(fs::exists(dir / ".version"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 10);

  write_file(dir / "polish_chat.txt", "mine");
  fs::remove(dir / "validate_same.txt");
  polish::ensure_prompt_files();
  EXPECT_EQ(read_file(dir / "polish_chat.txt"), "mine");
  EXPECT_EQ(read_file(dir / "validate_same.txt"), builtin("validate_same.txt"));
}

TEST_F(PromptsTest, WritePromptFileMapsKeysToFilesByteForByte) {
  const std::pair<const char*, const char*> table[] = {
      {"prompt_general", "polish.txt"},
      {"prompt_chat", "polish_chat.txt"},
      {"prompt_email", "polish_email.txt"},
      {"prompt_coding", "polish_coding.txt"},
      {"prompt_article", "polish_article.txt"},
      {"prompt_lang_same", "lang_same.txt"},
      {"prompt_translate", "translate.txt"},
      {"prompt_validate_same", "validate_same.txt"},
      {"prompt_validate_translate", "validate_translate.txt"},
      {"prompts_version", ".version"},
  };
  for (const auto& [key, file] : table) {
    std::string content = std::string(" from the cloud: ") + key + "\n";
    ASSERT_TRUE(polish::write_prompt_file(key, content)) << key;
    EXPECT_EQ(read_file(dir / file), content) << key;
  }
  EXPECT_EQ(polish::get_prompts_version(), "from the cloud: prompts_version");

  // Empty content writes nothing, not even the directory.
  fs::remove_all(home.data_dir());
  EXPECT_TRUE(polish::write_prompt_file("prompt_general", ""));
  EXPECT_FALSE(fs::exists(home.data_dir()));
  polish::ensure_prompt_files();
  EXPECT_TRUE(polish::write_prompt_file("prompt_general", ""));
  EXPECT_EQ(read_file(dir / "polish.txt"), builtin("polish.txt"));
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A user who keeps the prompts in a folder of their own links the prompt
// files there. A write reaches the file the link leads to, replaces it whole
// (a new file renamed over it: a new inode) and leaves nothing else behind;
// the link stays as it was.
TEST_F(PromptsTest, AWriteThroughALinkReplacesTheFileItLeadsTo) {
  // The user's folder is on another file system where there is one, so a
  // temporary file beside the link could never be renamed onto the target.
  fs::path mine = fs::is_directory("/dev/shm") ? test_support::make_temp_dir_in("/dev/shm", "tarnwick-prompts-")
                                               : test_support::make_temp_dir("tarnwick-prompts-");
  struct Case {
    const char* name;
    fs::path link;                          // what the prompt file's link says
    std::optional<fs::path> between;        // a second link on the way, to the target
    std::optional<std::string> before;      // the target's content first; none = no file yet
  } cases[] = {
      {"an absolute link", mine / "general.txt", std::nullopt, "old text"},
      {"a relative link", fs::relative(mine, dir) / "general.txt", std::nullopt, "old text"},
      {"a link to a link", mine / "current.txt", "general.txt", "old text"},
      {"a link to a file not made yet", mine / "general.txt", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    for (const auto& entry : fs::directory_iterator(mine)) fs::remove(entry.path());
    fs::create_directories(dir);
    fs::create_symlink(c.link, dir / "polish.txt");
    if (c.between) fs::create_symlink(*c.between, mine / "current.txt");
    if (c.before) test_support::write_file(mine / "general.txt", *c.before);
    ino_t inode_before = inode_of(mine / "general.txt");

    ASSERT_TRUE(polish::write_prompt_file("prompt_general", "the cloud's text"));
    EXPECT_EQ(read_file(mine / "general.txt"), "the cloud's text");
    EXPECT_NE(inode_of(mine / "general.txt"), inode_before);
    EXPECT_TRUE(fs::is_symlink(dir / "polish.txt"));
    EXPECT_EQ(fs::read_symlink(dir / "polish.txt"), c.link);
    EXPECT_EQ(polish::load_prompt("polish.txt"), "the cloud's text");
    EXPECT_EQ(test_support::list_dir(dir), std::vector<std::string>{"polish.txt"});
    auto expected_mine = c.between ? std::vector<std::string>{"current.txt", "general.txt"}
                                   : std::vector<std::string>{"general.txt"};
    EXPECT_EQ(test_support::list_dir(mine), expected_mine);
  }
  fs::remove_all(mine);
}

TEST_F(PromptsTest, WritePromptFileRefusesKeysOutsideTheTable) {
  for (std::string key : std::vector<std::string>{"Prompt_general", "PROMPT_GENERAL", "punctuation", "prompt_punctuation",
                          "prompt_refined", "", "../prompt_general", std::string("prompt_general\0", 15)}) {
    logged.clear();
    auto written = polish::write_prompt_file(key, "x");
    ASSERT_FALSE(written) << key;
    EXPECT_EQ(written.error(), "unknown prompt key: " + unicode::excerpt(key));
    EXPECT_EQ(logged, std::vector<std::string>{"[prompts] " + written.error()});
  }
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(PromptsTest, WriteFailuresGiveTheSystemErrorText) {
  write_file(home.data_dir() / "prompts", "a file where the directory belongs");
  auto written = polish::write_prompt_file("prompt_general", "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Cannot create the prompt folder " + dir.string() + ": File exists (os error 17)");
  EXPECT_EQ(logged, std::vector<std::string>{"[prompts] " + written.error()});

  // Nothing goes wrong for the callers that never fail.
  EXPECT_EQ(polish::load_prompt("polish.txt"), trimmed_builtin("polish.txt"));
  polish::ensure_prompt_files();
}

TEST_F(PromptsTest, TheVersionTextIsTrimmedOnReading) {
  EXPECT_EQ(polish::get_prompts_version(), std::nullopt);
  write_file(dir / ".version", "");
  EXPECT_EQ(polish::get_prompts_version(), "");
  ASSERT_TRUE(polish::write_prompt_file("prompts_version", " v1\n"));
  EXPECT_EQ(read_file(dir / ".version"), " v1\n");
  EXPECT_EQ(polish::get_prompts_version(), "v1");
}

TEST_F(PromptsTest, ThePromptDirectoryIsOpenButTheDataDirectoryStaysPrivate) {
  polish::ensure_prompt_files();
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~umask_now);
  ASSERT_EQ(::stat(home.data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// What a name is on the disk, to tell that a refused write changed nothing.
struct Seen {
  mode_t mode = 0;
  ino_t inode = 0;
  dev_t device = 0;
  std::string content;  // of a regular file

  bool operator==(const Seen&) const = default;
};

Seen seen(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_mode, info.st_ino, info.st_rdev, S_ISREG(info.st_mode) ? read_file(path) : ""};
}

// Every kind of thing a prompt file may lead to, written through it as the
// user this process runs as. Only a regular file that is not one of the
// program's own is written, and only by a user who may write it; it keeps its
// mode exactly. Anything else is refused with an error that names the prompt
// file and where it leads, which is logged, and stays exactly as it was.
void write_through_every_kind_of_target() {
  TempHome home;
  std::vector<std::string> logged;
  logging::ScopedSink sink{[&](std::string_view line) { logged.emplace_back(line); }};
  const mode_t umask_before = ::umask(022);
  const bool root = ::geteuid() == 0;
  const fs::path data = home.data_dir();
  const fs::path dir = data / "prompts";
  const fs::path prompt = dir / "polish.txt";
  const fs::path mine = test_support::make_temp_dir("tarnwick-prompts-");  // the user's own folder
  const std::string denied = "Permission denied (os error 13)";
  const std::string own_file = "a file of Tarnwick's own data directory, not a prompt";
  auto make_file = [](const fs::path& file, mode_t mode) {
    test_support::write_file(file, "old text");
    fs::permissions(file, fs::perms(mode));
    return file;
  };
  auto file_of_mode = [&](mode_t mode) {
    return [=](const fs::path& own) { return make_file(own / "general.txt", mode); };
  };

  struct Case {
    std::string name;
    // Makes what the prompt file is to lead to, in `own` (a fresh folder of
    // the user's) or anywhere, and answers its path: the prompt file becomes
    // a link to it, unless that is the prompt file itself.
    std::function<fs::path(const fs::path& own)> make;
    std::optional<fs::path> link;        // the link's text where it is not that path
    std::optional<std::string> refused;  // the reason; none: written
  };
  const Case cases[] = {
      {"a file of the user's, 0600", file_of_mode(0600), std::nullopt, std::nullopt},
      {"a file whose mode the umask would not give, 0664", file_of_mode(0664), std::nullopt, std::nullopt},
      {"the prompt file itself, 0600", [&](const fs::path&) { return make_file(prompt, 0600); }, std::nullopt,
       std::nullopt},
      {"another prompt file", [&](const fs::path&) { return make_file(dir / "polish_chat.txt", 0640); },
       "polish_chat.txt", std::nullopt},
      // A new file takes the name: the other name keeps the old text, whole,
      // as a snapshot made of hard links must.
      {"a file with a second hard link",
       [&](const fs::path& own) {
         fs::create_hard_link(make_file(own / "general.txt", 0600), own / "backup.txt");
         return own / "general.txt";
       },
       std::nullopt, std::nullopt},
      {"a read-only file", file_of_mode(0444), std::nullopt, root ? std::nullopt : std::optional(denied)},
      {"a file in a read-only folder",
       [&](const fs::path& own) {
         make_file(own / "general.txt", 0644);
         fs::permissions(own, fs::perms(0555));
         return own / "general.txt";
       },
       std::nullopt, root ? std::nullopt : std::optional(denied)},
      {"a FIFO",
       [](const fs::path& own) {
         EXPECT_EQ(::mkfifo((own / "fifo").c_str(), 0600), 0);
         return own / "fifo";
       },
       std::nullopt, "a FIFO, not a regular file"},
      {"the prompt file itself a FIFO",
       [&](const fs::path&) {
         EXPECT_EQ(::mkfifo(prompt.c_str(), 0600), 0);
         return prompt;
       },
       std::nullopt, "a FIFO, not a regular file"},
      // Root could replace /dev/null itself were the write not refused:
      // root gets a null device of its own, which the system never uses.
      {"a device",
       [&](const fs::path& own) {
         if (!root) return fs::path("/dev/null");
         EXPECT_EQ(::mknod((own / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         return own / "null";
       },
       std::nullopt, "a character device, not a regular file"},
      {"a directory",
       [&](const fs::path& own) {
         fs::create_directory(own / "folder");
         make_file(own / "folder" / "inside.txt", 0644);
         return own / "folder";
       },
       std::nullopt, "a directory, not a regular file"},
      {"the database", [&](const fs::path&) { return dir / "../tarnwick.db"; }, "../tarnwick.db", own_file},
      {"a recording", [&](const fs::path&) { return data / "audio" / "1741529159001.opus"; }, std::nullopt, own_file},
      {"a file of the data directory through a linked folder",
       [&](const fs::path& own) {
         fs::create_directory_symlink(data, own / "data");
         return own / "data" / "models.json";
       },
       std::nullopt, own_file},
      {"a missing folder", [](const fs::path& own) { return own / "missing" / "general.txt"; }, std::nullopt,
       "No such file or directory (os error 2)"},
      {"a link in a circle",
       [&](const fs::path&) {
         fs::create_symlink("polish.txt", prompt);
         return prompt;
       },
       std::nullopt, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(dir);
    fs::create_directories(data / "audio");
    test_support::write_file(data / "tarnwick.db", "the database");
    test_support::write_file(data / "models.json", "{}");
    test_support::write_file(data / "audio" / "1741529159001.opus", "a recording");
    const fs::path own = test_support::make_temp_dir_in(mine, "case-");
    const fs::path target = c.make(own);
    if (target != prompt) fs::create_symlink(c.link.value_or(target), prompt);
    const auto link_before = fs::is_symlink(prompt) ? fs::read_symlink(prompt) : fs::path();
    const Seen before = seen(target);
    const auto names_before = test_support::list_dir(target.parent_path());
    logged.clear();

    auto written = polish::write_prompt_file("prompt_general", "the cloud's text");
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::add);

    EXPECT_EQ(fs::is_symlink(prompt) ? fs::read_symlink(prompt) : fs::path(), link_before);
    if (c.refused) {
      if (written) {
        ADD_FAILURE() << "written";
        continue;
      }
      const std::string where =
          target == prompt ? prompt.string() : prompt.string() + " (a link to " + target.string() + ")";
      EXPECT_EQ(written.error(), "Cannot write " + where + ": " + *c.refused);
      EXPECT_EQ(logged, std::vector<std::string>{"[prompts] " + written.error()});
      EXPECT_EQ(seen(target), before);
    } else {
      if (!written) {
        ADD_FAILURE() << written.error();
        continue;
      }
      EXPECT_EQ(read_file(target), "the cloud's text");
      EXPECT_EQ(seen(target).mode, before.mode);
      EXPECT_EQ(logged, std::vector<std::string>{});
    }
    // Nothing left beside it, nothing put in the place of a device.
    EXPECT_EQ(test_support::list_dir(target.parent_path()), names_before);
    EXPECT_EQ(read_file(data / "tarnwick.db"), "the database");
    EXPECT_EQ(read_file(data / "models.json"), "{}");
    EXPECT_EQ(read_file(data / "audio" / "1741529159001.opus"), "a recording");
    if (fs::exists(own / "backup.txt")) {
      EXPECT_EQ(read_file(own / "backup.txt"), "old text");
    }
  }
  fs::remove_all(mine);
  ::umask(umask_before);
}

TEST(PromptTargetsTest, OnlyARegularFileThatIsNotTheProgramsOwnIsWrittenAndKeepsItsMode) {
  if (test_support::became_unprivileged()) {
    write_through_every_kind_of_target();
    return;
  }
  write_through_every_kind_of_target();
  // Root may write what the user may not: that part of the table needs a user without root's rights.
  if (::geteuid() == 0) {
    EXPECT_EQ(test_support::run_unprivileged_in_child(
                  "PromptTargetsTest.OnlyARegularFileThatIsNotTheProgramsOwnIsWrittenAndKeepsItsMode"),
              0)
        << "the unprivileged run failed";
  }
}

// Opening a FIFO waits for a writer, and a device is no prompt: neither is
// opened. The prompt's default is used, the version is none, and the log
// says why.
TEST_F(PromptsTest, AFifoOrADeviceIsNeverReadButLoggedAndTheDefaultUsed) {
  const fs::path mine = test_support::make_temp_dir("tarnwick-prompts-");
  fs::create_directories(dir);
  const std::vector<fs::path> fifos = {mine / "fifo", dir / "polish_chat.txt", dir / ".version"};
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(mine / "fifo", dir / "polish.txt");
  fs::create_symlink("/dev/null", dir / "translate.txt");

  auto reading = std::async(std::launch::async, [] {
    auto general = polish::load_prompt("polish.txt");
    auto chat = polish::load_prompt("polish_chat.txt");
    auto translate = polish::load_prompt("translate.txt");
    return std::tuple(general, chat, translate, polish::get_prompts_version());
  });
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "a read waits for a FIFO's writer";
    // Let it go: a writer that comes and goes ends its wait.
    while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      for (const auto& fifo : fifos) {
        if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      }
    }
  }
  auto [general, chat, translate, version] = reading.get();
  EXPECT_EQ(general, trimmed_builtin("polish.txt"));
  EXPECT_EQ(chat, trimmed_builtin("polish_chat.txt"));
  EXPECT_EQ(translate, trimmed_builtin("translate.txt"));
  EXPECT_EQ(version, std::nullopt);
  const std::string not_read = "[prompts] Not read: " + dir.string() + "/";
  EXPECT_EQ(logged, (std::vector<std::string>{
                        not_read + "polish.txt (a link to " + (mine / "fifo").string() + "): a FIFO, not a regular file",
                        not_read + "polish_chat.txt: a FIFO, not a regular file",
                        not_read + "translate.txt (a link to /dev/null): a character device, not a regular file",
                        not_read + ".version: a FIFO, not a regular file",
                    }));
  for (const auto& fifo : fifos) EXPECT_TRUE(S_ISFIFO(seen(fifo).mode)) << fifo;
  EXPECT_EQ(fs::read_symlink(dir / "translate.txt"), "/dev/null");
  fs::remove_all(mine);
}

// A write cut short (a kill during the rename) leaves its temporary file
// beside the file it was to replace, which the start's sweep of the prompt
// folder does not reach when a link leads elsewhere: the next write of that
// file removes it, and only what such a write of that file leaves.
TEST_F(PromptsTest, AWriteRemovesWhatAnEarlierWriteOfTheSameFileLeftBesideIt) {
  const fs::path mine = test_support::make_temp_dir("tarnwick-prompts-");
  fs::create_directories(dir);
  test_support::write_file(mine / "chat.txt", "old text");
  fs::create_symlink(mine / "chat.txt", dir / "polish_chat.txt");
  const std::string leftover = ".chat.txt.tarnwick-tmp-k3v9x0qa";
  ASSERT_EQ(file_io::temporary_name_target(leftover), "chat.txt");
  const std::vector<std::string> kept = {".chat.txt.tmp-draft", ".chat.txt.tmp-k3v9x0qa",
                                         ".notes.txt.tarnwick-tmp-k3v9x0qa"};
  for (const auto& name : kept) test_support::write_file(mine / name, "a file in the making");
  test_support::write_file(mine / leftover, "a file in the making");

  ASSERT_TRUE(polish::write_prompt_file("prompt_chat", "the cloud's text"));
  auto listed = kept;
  listed.push_back("chat.txt");
  EXPECT_EQ(test_support::list_dir(mine), listed);
  EXPECT_EQ(read_file(mine / "chat.txt"), "the cloud's text");
  EXPECT_EQ(logged, std::vector<std::string>{"[prompts] Removed " + (mine / leftover).string() +
                                             ", which a write cut short left"});

  // The same in a prompt folder that is itself a link to a folder of the user's.
  logged.clear();
  fs::remove_all(dir);
  fs::create_directory_symlink(mine, dir);
  test_support::write_file(mine / ".polish.txt.tarnwick-tmp-k3v9x0qa", "a file in the making");
  ASSERT_TRUE(polish::write_prompt_file("prompt_general", "the general text"));
  listed.push_back("polish.txt");
  EXPECT_EQ(test_support::list_dir(mine), listed);
  EXPECT_EQ(logged, std::vector<std::string>{"[prompts] Removed " + (mine / ".polish.txt.tarnwick-tmp-k3v9x0qa").string() +
                                             ", which a write cut short left"});
  fs::remove_all(mine);
}

}  // namespace
