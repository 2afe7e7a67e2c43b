#include "updater/page_messages.h"

namespace updater {

nlohmann::json to_page_json(const std::optional<Update>& update) {
  if (!update) return nullptr;
  nlohmann::json json = {{"version", update->version},
                         {"currentVersion", update->current_version},
                         {"rawJson", update->manifest}};
  if (update->date) json["date"] = *update->date;
  if (update->notes) json["body"] = *update->notes;
  return json;
}

void ChannelProgress::started(std::optional<uint64_t> content_length) {
  nlohmann::json data = nlohmann::json::object();
  if (content_length) data["contentLength"] = *content_length;
  send_({{"event", "Started"}, {"data", std::move(data)}});
}

void ChannelProgress::chunk(uint64_t length) {
  send_({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}

void ChannelProgress::finished() { send_({{"event", "Finished"}}); }

}  // namespace updater
