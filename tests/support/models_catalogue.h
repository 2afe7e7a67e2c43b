// Test doubles around the model catalogue and the model download: a
// models.json of the test's choosing and a progress channel that records.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "store/config.h"
#include "store/model_manager.h"

namespace test_support {

// Writes `catalogue` as the data directory's models.json, creating the directory.
void write_models_json(const std::filesystem::path& data_dir, const config::ModelsConfig& catalogue);

// Keeps every message sent on it, in order; safe to send from any thread.
class RecordingChannel final : public model_manager::ProgressChannel {
 public:
  void send(const model_manager::DownloadEvent& event) override;
  std::vector<model_manager::DownloadEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<model_manager::DownloadEvent> events_;
};

}  // namespace test_support
