/*
 * Puts a test's catalogue on disk in the text form the config code produces, and collects download
 * events under one mutex that sending and reading share.
 */
#include "support/models_catalogue.h"

#include "support/files.h"

namespace test_support {

void write_models_json(const std::filesystem::path& data_dir, const config::ModelsConfig& catalogue) {
  std::filesystem::create_directories(data_dir);
  write_file(data_dir / config::kModelsFile, config::models_file_text(catalogue));
}

void RecordingChannel::send(const model_manager::DownloadEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<model_manager::DownloadEvent> RecordingChannel::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace test_support
