#include "engine/prompts/prompts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/unicode_text.h"
#include "engine/prompts/builtin_prompts.h"
#include "support/files.h"
#include "support/temp_home.h"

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

TEST_F(PromptsTest, ALinkThatLeadsInACircleFailsAndChangesNothing) {
  fs::create_directories(dir);
  fs::create_symlink("polish.txt", dir / "polish.txt");
  auto written = polish::write_prompt_file("prompt_general", "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(fs::read_symlink(dir / "polish.txt"), "polish.txt");
  EXPECT_EQ(test_support::list_dir(dir), std::vector<std::string>{"polish.txt"});
}

TEST_F(PromptsTest, WritePromptFileRefusesKeysOutsideTheTable) {
  for (std::string key : std::vector<std::string>{"Prompt_general", "PROMPT_GENERAL", "punctuation", "prompt_punctuation",
                          "prompt_refined", "", "../prompt_general", std::string("prompt_general\0", 15)}) {
    auto written = polish::write_prompt_file(key, "x");
    ASSERT_FALSE(written) << key;
    EXPECT_EQ(written.error(), "unknown prompt key: " + unicode::excerpt(key));
  }
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(PromptsTest, WriteFailuresGiveTheSystemErrorText) {
  write_file(home.data_dir() / "prompts", "a file where the directory belongs");
  auto written = polish::write_prompt_file("prompt_general", "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File exists (os error 17)");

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

}  // namespace
