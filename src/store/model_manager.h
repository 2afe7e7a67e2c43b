// Where the model files live and whether each is present.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/errors.h"

namespace model_manager {

// The directory `models` in the data directory; creates nothing.
errors::Result<std::filesystem::path> get_models_dir();

// True when models dir / model_id / model_file exists.
bool check_model_ready(std::string_view model_id, std::string_view model_file);

}  // namespace model_manager
