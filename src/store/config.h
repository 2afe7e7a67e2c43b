// The model catalogue models.json: which speech and language model to run,
// where to fetch them, and how to frame a prompt for the language model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace config {

struct AsrModelConfig {
  std::string model_id;
  std::string model_file;
  std::string display_name;
  std::string url;
  uint64_t size_bytes = 0;

  bool operator==(const AsrModelConfig&) const = default;
};

struct PolishModelConfig {
  std::string model_id;
  std::string model_file;
  std::string display_name;
  std::string url;
  uint64_t size_bytes = 0;
  std::string template_prefix;
  std::string template_suffix;
  std::vector<std::string> stop_tokens;
  std::string system_prefix;
  std::string system_suffix;
  int64_t context_history_count = 5;

  bool operator==(const PolishModelConfig&) const = default;
};

struct ModelsConfig {
  AsrModelConfig asr;
  PolishModelConfig polish;

  bool operator==(const ModelsConfig&) const = default;
};

inline constexpr std::string_view kModelsFile = "models.json";
inline constexpr std::string_view kParseFailedLine =
    "[config] Failed to parse models.json, using defaults";

// The data directory (home + ".tarnwick"); created by nobody here. Without a
// home directory the process ends with "Cannot find home directory".
std::filesystem::path get_config_dir();

ModelsConfig default_models_config();

// The catalogue in models.json, or the built-in defaults; read afresh each
// call, never fails. The defaults are written to the file only when it is
// missing: a file that cannot be read or parsed is the user's and stays.
ModelsConfig load_models_config();

// Strict reading: a duplicate key, a missing or mistyped field, a negative or
// non-integer size, a null, or a model id or file name that is not a bare file
// name fails the whole text. Unknown keys are ignored.
errors::Result<ModelsConfig> parse_models_config(std::string_view text);

// The catalogue as JSON, members in field order.
nlohmann::ordered_json to_json(const ModelsConfig& catalogue);

// The text of models.json: two-space indentation, no final line feed.
std::string models_file_text(const ModelsConfig& catalogue);

// Command get_models_config: the catalogue that load_models_config gives.
nlohmann::ordered_json get_models_config();

}  // namespace config
