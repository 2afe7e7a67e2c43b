#include "store/config.h"

#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"

namespace config {

std::filesystem::path get_config_dir() {
  auto dir = paths::data_dir();
  if (!dir) {
    logging::line("Cannot find home directory");
    std::exit(101);
  }
  return *dir;
}

ModelsConfig default_models_config() {
  ModelsConfig defaults;
  defaults.asr = {
      .model_id = "whisper-large-v3-turbo",
      .model_file = "ggml-large-v3-turbo-q5_0.bin",
      .display_name = "Whisper Large V3 Turbo (99 languages)",
      .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
      .size_bytes = 574000000,
  };
  defaults.polish = {
      .model_id = "gemma-4-e4b",
      .model_file = "gemma-4-E4B-it-Q4_K_M.gguf",
      .display_name = "Gemma 4 E4B (AI Polish)",
      .url = "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/main/gemma-4-E4B-it-Q4_K_M.gguf",
      .size_bytes = 5340000000,
      .template_prefix = "<start_of_turn>user\n",
      .template_suffix = "<end_of_turn>\n<start_of_turn>model\n",
      .stop_tokens = {"<end_of_turn>", "<start_of_turn>", "<eos>"},
      .system_prefix = "<start_of_turn>system\n",
      .system_suffix = "<end_of_turn>\n",
      .context_history_count = 5,
  };
  return defaults;
}

// Reading and writing models.json comes with the catalogue's own work; until
// then the built-in defaults serve every caller.
ModelsConfig load_models_config() { return default_models_config(); }

}  // namespace config
