// The prompt files that steer polishing: built-in defaults, written to the
// data directory for the user to edit and for the cloud configuration to replace.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace polish {

// The default of every prompt file without a built-in text.
inline constexpr std::string_view kGenericPrompt = "Polish this text. Output only the polished text.";

// Replaced by the translation target, as the user wrote it, before a prompt is used.
inline constexpr std::string_view kTargetLanguagePlaceholder = "{{target_language}}";

// The prompt directory: "prompts" in the data directory.
std::filesystem::path prompt_dir();

// The prompt file of a polish preset: "general" uses polish.txt, any other
// preset "polish_<preset>.txt".
std::string preset_prompt_file(std::string_view preset);

// `prompt` with every placeholder replaced by `target`.
std::string fill_target_language(std::string_view prompt, std::string_view target);

// The trimmed text of a bare file name such as "punctuation.txt". A missing
// file is written from its default first; a name holding "/" or NUL gives the
// generic prompt and touches nothing; one that leads to anything but a
// regular file gives the default too, and is logged. Never fails.
std::string load_prompt(std::string_view file_name);

// Writes every missing built-in file; existing ones are never read or changed.
void ensure_prompt_files();

// Writes the prompt (or the version text) of a key of the cloud configuration,
// byte for byte, durably; a prompt file that is a link keeps leading to the
// file it names, which gets the text (prompt_file::replace says which files
// are refused). Fails with a plain text, not an AppError, which names the
// file; every failure is logged.
std::expected<void, std::string> write_prompt_file(std::string_view key, std::string_view content);

// The trimmed version text of the prompt set, or none when it cannot be read.
std::optional<std::string> get_prompts_version();

}  // namespace polish
