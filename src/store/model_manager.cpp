#include "store/model_manager.h"

#include "core/paths.h"

namespace model_manager {

errors::Result<std::filesystem::path> get_models_dir() {
  auto dir = paths::data_dir();
  if (!dir) return errors::fail("Cannot find home directory");
  return *dir / "models";
}

bool check_model_ready(std::string_view model_id, std::string_view model_file) {
  auto dir = get_models_dir();
  if (!dir) return false;
  std::error_code ignored;
  return std::filesystem::exists(*dir / model_id / model_file, ignored);
}

}  // namespace model_manager
