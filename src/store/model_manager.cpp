#include "store/model_manager.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "store/config.h"

namespace model_manager {
namespace {

// The fields that both catalogue records share.
struct CatalogueEntry {
  std::string model_id;
  std::string model_file;
  std::string display_name;
  std::string url;
  uint64_t size_bytes = 0;
};

template <class Record>
CatalogueEntry entry_of(const Record& record) {
  return {record.model_id, record.model_file, record.display_name, record.url, record.size_bytes};
}

errors::Result<CatalogueEntry> find_model(std::string_view model_id) {
  config::ModelsConfig catalogue = config::load_models_config();
  if (model_id == catalogue.asr.model_id) return entry_of(catalogue.asr);
  if (model_id == catalogue.polish.model_id) return entry_of(catalogue.polish);
  return errors::fail(fmt::format("Unknown model: {}", unicode::excerpt(model_id)));
}

ModelStatus status_of(std::string_view model_id, std::string_view model_file) {
  return check_model_ready(model_id, model_file) ? ModelStatus::Ready : ModelStatus::NotDownloaded;
}

// The models being downloaded right now, so that a second download of one
// of them is refused instead of racing the first. What downloads cut short
// by the end of a process leave is not cleared here: another copy of the
// program, in another desktop session, may be downloading into it (the
// start of a copy alone on the data directory clears it).
class RunningDownload {
 public:
  static errors::Result<std::unique_ptr<RunningDownload>> claim(std::string_view model_id) {
    auto& registry = Registry::get();
    std::lock_guard lock(registry.mutex);
    if (registry.running.contains(model_id)) {
      return errors::fail(fmt::format("A download of {} is already running", unicode::excerpt(model_id)));
    }
    registry.running.emplace(model_id);
    return std::unique_ptr<RunningDownload>(new RunningDownload(std::string(model_id)));
  }

  ~RunningDownload() {
    auto& registry = Registry::get();
    std::lock_guard lock(registry.mutex);
    registry.running.erase(model_id_);
  }

 private:
  // Never destroyed: a download thread may still end while the program does.
  struct Registry {
    static Registry& get() {
      static Registry* const registry = new Registry;
      return *registry;
    }
    std::mutex mutex;
    std::set<std::string, std::less<>> running;
  };

  explicit RunningDownload(std::string model_id) : model_id_(std::move(model_id)) {}

  std::string model_id_;
};

// The body being received, in a temporary file beside the destination
// (under the program's own temporary names, which the start's clearing of
// leftovers knows). The destination only ever holds a complete file:
// commit() syncs the temporary file and renames it over the destination;
// otherwise it is deleted.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path destination) : destination_(std::move(destination)) {}

  ~PartFile() {
    if (created_ && !committed_) ::unlink(temp_path_.c_str());
  }

  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  errors::Result<void> open() {
    if (auto error = file_io::create_temp_beside(destination_, 0600, temp_path_, fd_)) {
      return errors::fail(errors::from_os(error));
    }
    created_ = true;
    return {};
  }

  errors::Result<void> write(std::string_view data) {
    if (auto error = file_io::write_all(fd_.get(), data)) return errors::fail(errors::from_os(error));
    size_ += data.size();
    start_writeback();
    return {};
  }

  errors::Result<void> commit() {
    if (::fsync(fd_.get()) != 0) return errors::fail(errors::from_errno(errno));
    if (::close(fd_.release()) != 0) return errors::fail(errors::from_errno(errno));
    if (::rename(temp_path_.c_str(), destination_.c_str()) != 0) {
      return errors::fail(errors::from_errno(errno));
    }
    committed_ = true;
    return {};
  }

 private:
  // Hands what has been written so far to the disk in the background, so the
  // final fsync finds little left to do instead of stalling on gigabytes.
  void start_writeback() {
    if (size_ - writeback_from_ < kWritebackStep) return;
    ::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                      static_cast<off_t>(size_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
    writeback_from_ = size_;
  }

  static constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

  const std::filesystem::path destination_;
  std::filesystem::path temp_path_;
  uint64_t size_ = 0;
  uint64_t writeback_from_ = 0;
  file_io::UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

// A channel that fails must not stop the download: its message is dropped.
void deliver(ProgressChannel& channel, const DownloadEvent& event) {
  try {
    channel.send(event);
  } catch (...) {
  }
}

std::string_view status_text(ModelStatus status) {
  switch (status) {
    case ModelStatus::NotDownloaded: return "not_downloaded";
    case ModelStatus::Downloading: return "downloading";
    case ModelStatus::Ready: return "ready";
  }
  return "not_downloaded";
}

}  // namespace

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

nlohmann::ordered_json to_json(ModelStatus status) { return status_text(status); }

nlohmann::ordered_json to_json(const ModelInfo& info) {
  return {
      {"id", info.id},
      {"display_name", info.display_name},
      {"languages", info.languages},
      {"size_bytes", info.size_bytes},
      {"status", status_text(info.status)},
  };
}

errors::Result<ModelSource> find_model_url(std::string_view model_id) {
  auto entry = find_model(model_id);
  if (!entry) return errors::fail(entry.error());
  return ModelSource{entry->url, entry->model_file, entry->size_bytes};
}

errors::Result<ModelStatus> get_model_status(std::string_view model_id) {
  auto entry = find_model(model_id);
  if (!entry) return errors::fail(entry.error());
  return status_of(entry->model_id, entry->model_file);
}

std::vector<ModelInfo> get_available_models() {
  config::ModelsConfig catalogue = config::load_models_config();
  auto info = [](const CatalogueEntry& entry, std::vector<std::string> languages) {
    return ModelInfo{entry.model_id, entry.display_name, std::move(languages), entry.size_bytes,
                     status_of(entry.model_id, entry.model_file)};
  };
  return {info(entry_of(catalogue.asr), {"auto"}), info(entry_of(catalogue.polish), {})};
}

nlohmann::ordered_json to_json(const DownloadEvent& event) {
  struct Writer {
    nlohmann::ordered_json operator()(const DownloadProgress& progress) const {
      return {{"event", "Progress"},
              {"data",
               {{"downloaded", progress.downloaded},
                {"total", progress.total},
                {"percent", progress.percent}}}};
    }
    nlohmann::ordered_json operator()(const DownloadExtracting&) const {
      return {{"event", "Extracting"}};
    }
    nlohmann::ordered_json operator()(const DownloadComplete&) const {
      return {{"event", "Complete"}};
    }
    nlohmann::ordered_json operator()(const DownloadError& error) const {
      return {{"event", "Error"}, {"data", {{"message", error.message}}}};
    }
  };
  return std::visit(Writer{}, event);
}

errors::Result<void> download_model(std::string_view model_id, ProgressChannel& channel,
                                    const http::StreamLimits& limits) {
  auto source = find_model_url(model_id);
  if (!source) return errors::fail(source.error());
  auto models_dir = get_models_dir();
  if (!models_dir) return errors::fail(models_dir.error());
  auto running = RunningDownload::claim(model_id);
  if (!running) return errors::fail(running.error());

  const std::filesystem::path dir = *models_dir / model_id;
  if (auto error = paths::create_private_dirs(dir)) return errors::fail(errors::from_os(error));

  PartFile part(dir / source->model_file);
  uint64_t total = 0;
  uint64_t downloaded = 0;
  // The status is checked before any file is opened, so an error page is
  // never written to disk.
  auto on_head = [&](const http::ResponseHead& head) -> errors::Result<void> {
    if (head.status < 200 || head.status > 299) {
      return errors::fail(fmt::format("Download failed: HTTP {} {}", head.status,
                                      http::reason_phrase(head.status)));
    }
    total = head.content_length.value_or(source->size_bytes);
    return part.open();
  };
  auto on_chunk = [&](std::string_view chunk) -> errors::Result<void> {
    if (auto written = part.write(chunk); !written) return written;
    downloaded += chunk.size();
    double percent = total == 0 ? 0.0 : double(downloaded) / double(total) * 100.0;
    deliver(channel, DownloadProgress{downloaded, total, percent});
    return {};
  };
  if (auto fetched = http::stream_get(source->url, limits, on_head, on_chunk); !fetched) {
    return fetched;
  }
  if (auto committed = part.commit(); !committed) return committed;
  deliver(channel, DownloadComplete{});
  return {};
}

void start_download(std::string model_id, std::shared_ptr<ProgressChannel> channel,
                    DownloadDone done, http::StreamLimits limits) {
  std::thread([model_id = std::move(model_id), channel = std::move(channel),
               done = std::move(done), limits] {
    // Nothing may leave the thread: an exception would end the program.
    errors::Result<void> result;
    try {
      result = download_model(model_id, *channel, limits);
    } catch (...) {
      result = errors::fail("Download failed: " + errors::current_exception_text());
    }
    try {
      done(std::move(result));
    } catch (...) {
      logging::line("[download] the result could not be delivered: " + errors::current_exception_text());
    }
  }).detach();
}

}  // namespace model_manager
