// The model catalogue models.json: which speech and language model to run,
// where to fetch them, and how to frame a prompt for the language model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The data directory (home + ".tarnwick"); created by nobody here. Without a
// home directory the process ends with "Cannot find home directory".
std::filesystem::path get_config_dir();

ModelsConfig default_models_config();

// The catalogue in models.json, or the built-in defaults; read afresh each call.
ModelsConfig load_models_config();

}  // namespace config
