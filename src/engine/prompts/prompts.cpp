#include "engine/prompts/prompts.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "engine/prompts/builtin_prompts.h"
#include "engine/prompts/prompt_file.h"
#include "store/config.h"

namespace polish {
namespace {

constexpr std::string_view kVersionFile = ".version";

struct KeyedFile {
  std::string_view key;
  std::string_view file_name;
};

// The keys under which the cloud configuration delivers prompts. The
// punctuation prompt has none: only the user changes it.
constexpr KeyedFile kKeyTable[] = {
    {"prompt_general", "polish.txt"},
    {"prompt_chat", "polish_chat.txt"},
    {"prompt_email", "polish_email.txt"},
    {"prompt_coding", "polish_coding.txt"},
    {"prompt_article", "polish_article.txt"},
    {"prompt_lang_same", "lang_same.txt"},
    {"prompt_translate", "translate.txt"},
    {"prompt_validate_same", "validate_same.txt"},
    {"prompt_validate_translate", "validate_translate.txt"},
    {"prompts_version", kVersionFile},
};

// Anything but a bare name could reach outside the prompt directory (or, with
// a NUL, cut the path short).
bool is_bare_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string_view default_text(std::string_view file_name) {
  for (const auto& prompt : kBuiltinPrompts) {
    if (prompt.file_name == file_name) return prompt.text;
  }
  return kGenericPrompt;
}

// The data directory stays private like everything else in it; the prompt
// directory itself is plain 0777 before the umask.
std::error_code create_prompt_dir() {
  auto dir = prompt_dir();
  if (auto error = paths::create_private_dirs(dir.parent_path())) return error;
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  std::error_code error(errno, std::generic_category());
  std::error_code ignored;
  if (error.value() == EEXIST && std::filesystem::is_directory(dir, ignored)) return {};
  return error;
}

// A symlink, even a dangling one, counts as something existing.
bool nothing_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The file's text, or none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = prompt_file::read(path);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Writes a default only where nothing is, never over a file that appeared meanwhile.
void write_default_if_missing(const std::filesystem::path& path, std::string_view text) {
  if (nothing_at(path)) file_io::write_file(path, text, file_io::IfExists::fail);
}

std::expected<void, std::string> write_keyed_file(std::string_view key, std::string_view content) {
  const KeyedFile* entry = nullptr;
  for (const auto& candidate : kKeyTable) {
    if (candidate.key == key) entry = &candidate;
  }
  if (!entry) return std::unexpected("unknown prompt key: " + unicode::excerpt(key));
  if (content.empty()) return {};
  if (auto error = create_prompt_dir()) {
    return std::unexpected(fmt::format("Cannot create the prompt folder {}: {}", prompt_file::shown(prompt_dir()),
                                       errors::from_os(error).message));
  }
  // A prompt file that is a link (the user keeps the prompts elsewhere)
  // stays one: the text replaces the file it leads to.
  return prompt_file::replace(prompt_dir() / entry->file_name, content, config::get_config_dir());
}

}  // namespace

std::filesystem::path prompt_dir() { return config::get_config_dir() / "prompts"; }

std::string preset_prompt_file(std::string_view preset) {
  if (preset == "general") return "polish.txt";
  return "polish_" + std::string(preset) + ".txt";
}

std::string fill_target_language(std::string_view prompt, std::string_view target) {
  std::string out;
  size_t from = 0;
  for (size_t at = prompt.find(kTargetLanguagePlaceholder); at != std::string_view::npos;
       at = prompt.find(kTargetLanguagePlaceholder, from)) {
    out.append(prompt.substr(from, at - from)).append(target);
    from = at + kTargetLanguagePlaceholder.size();
  }
  out.append(prompt.substr(from));
  return out;
}

std::string load_prompt(std::string_view file_name) {
  if (!is_bare_file_name(file_name)) return std::string(kGenericPrompt);
  auto path = prompt_dir() / file_name;
  if (auto text = read_utf8_file(path)) return std::string(unicode::trim(*text));

  auto text = default_text(file_name);
  // A file that exists but cannot be read as UTF-8 text stays as it is.
  if (nothing_at(path) && !create_prompt_dir()) write_default_if_missing(path, text);
  return std::string(unicode::trim(text));
}

void ensure_prompt_files() {
  create_prompt_dir();
  auto dir = prompt_dir();
  for (const auto& prompt : kBuiltinPrompts) {
    write_default_if_missing(dir / prompt.file_name, prompt.text);
  }
}

std::expected<void, std::string> write_prompt_file(std::string_view key, std::string_view content) {
  auto written = write_keyed_file(key, content);
  // The page has no place to show it: the log is where it is said.
  if (!written) logging::line("[prompts] " + written.error());
  return written;
}

std::optional<std::string> get_prompts_version() {
  auto text = read_utf8_file(prompt_dir() / kVersionFile);
  if (!text) return std::nullopt;
  return std::string(unicode::trim(*text));
}

}  // namespace polish
