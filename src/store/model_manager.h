// Where the model files live, whether each is present, and their download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "store/http_get.h"

namespace model_manager {

// The directory `models` in the data directory; creates nothing.
errors::Result<std::filesystem::path> get_models_dir();

// True when models dir / model_id / model_file exists, whatever it is.
bool check_model_ready(std::string_view model_id, std::string_view model_file);

// "downloading" exists for the pages' sake; nothing here reports it.
enum class ModelStatus { NotDownloaded, Downloading, Ready };
// "not_downloaded", "downloading" or "ready".
nlohmann::ordered_json to_json(ModelStatus status);

// One entry of the model list the pages show.
struct ModelInfo {
  std::string id;
  std::string display_name;
  std::vector<std::string> languages;
  uint64_t size_bytes = 0;
  ModelStatus status = ModelStatus::NotDownloaded;

  bool operator==(const ModelInfo&) const = default;
};
nlohmann::ordered_json to_json(const ModelInfo& info);

// What the download of one catalogue model needs.
struct ModelSource {
  std::string url;
  std::string model_file;
  uint64_t size_bytes = 0;
};

// The catalogue entry whose model_id is `model_id` (the speech model wins a
// tie), or "Unknown model: {id}".
errors::Result<ModelSource> find_model_url(std::string_view model_id);

errors::Result<ModelStatus> get_model_status(std::string_view model_id);

// The speech model, then the language model.
std::vector<ModelInfo> get_available_models();

// The messages of a download's progress channel.
struct DownloadProgress {
  uint64_t downloaded = 0;
  uint64_t total = 0;
  double percent = 0;
  bool operator==(const DownloadProgress&) const = default;
};
struct DownloadExtracting {
  bool operator==(const DownloadExtracting&) const = default;
};
struct DownloadComplete {
  bool operator==(const DownloadComplete&) const = default;
};
struct DownloadError {
  std::string message;
  bool operator==(const DownloadError&) const = default;
};
using DownloadEvent =
    std::variant<DownloadProgress, DownloadExtracting, DownloadComplete, DownloadError>;

// {"event":"Progress","data":{...}}, or {"event":"Complete"} for a variant without fields.
nlohmann::ordered_json to_json(const DownloadEvent& event);

// Where a download reports to the page. The shell's channel carries the
// messages to the page in order; it drops what it cannot deliver and must not
// hold the download up.
class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  virtual void send(const DownloadEvent& event) = 0;
};

// Downloads the model's file into models dir / model_id / model_file and
// reports a Progress per piece of the body, then Complete. Blocks until the
// download has ended. The file appears at its path only once complete: the
// body goes to a temporary file beside it that is synced and renamed over it.
// A second download of a model whose download is running is refused. A
// download cut short by the end of the process leaves its temporary file,
// under the program's own temporary name (file_io), for the next start to
// clear.
errors::Result<void> download_model(std::string_view model_id, ProgressChannel& channel,
                                    const http::StreamLimits& limits = {});

// The command's form: runs download_model on a thread of its own and hands
// the result to `done` on that thread, once. The channel lives as long as
// the download needs it. An exception inside the download becomes the
// failure "Download failed: ..."; one from `done` is logged. Neither ends
// the program.
using DownloadDone = std::function<void(errors::Result<void>)>;
void start_download(std::string model_id, std::shared_ptr<ProgressChannel> channel,
                    DownloadDone done, http::StreamLimits limits = {});

}  // namespace model_manager
