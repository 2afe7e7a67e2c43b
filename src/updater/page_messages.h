// The updater's answers in the form the pages' bridge reads them.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "updater/manifest.h"
#include "updater/progress.h"

namespace updater {

// What a check answers a page: null, or
// {"version", "currentVersion", "date"?, "body"? (the notes), "rawJson"},
// where "rawJson" holds the manifest's members that were read, and nothing
// else of it: {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}.
nlohmann::ordered_json to_page_json(const std::optional<Update>& update);

// Sends each report as one progress-channel message:
//   {"event": "Started", "data": {"contentLength": N}}  ("data": {} when no length was announced)
//   {"event": "Progress", "data": {"chunkLength": N}}
//   {"event": "Finished"}
class ChannelProgress final : public ProgressSink {
 public:
  explicit ChannelProgress(std::function<void(nlohmann::json)> send) : send_(std::move(send)) {}
  void started(std::optional<uint64_t> content_length) override;
  void chunk(uint64_t length) override;
  void finished() override;

 private:
  std::function<void(nlohmann::json)> send_;
};

}  // namespace updater
