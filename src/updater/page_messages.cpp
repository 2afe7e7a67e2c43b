/*
 * Builds the JSON that pages receive, for the result of a check and for download progress. An
 * absent optional leaves its member out instead of writing null, and the ordered type keeps
 * members in the order they are added.
 */
#include "updater/page_messages.h"

namespace updater {

nlohmann::ordered_json to_page_json(const std::optional<Update>& update) {
  if (!update) return nullptr;
  nlohmann::ordered_json manifest = {{"version", update->version}};
  if (update->notes) manifest["notes"] = *update->notes;
  if (update->date) manifest["pub_date"] = *update->date;
  manifest["platforms"][std::string(kPlatform)] = {{"url", update->url}, {"signature", update->signature}};

  nlohmann::ordered_json json = {{"version", update->version}, {"currentVersion", update->current_version}};
  if (update->date) json["date"] = *update->date;
  if (update->notes) json["body"] = *update->notes;
  json["rawJson"] = std::move(manifest);
  return json;
}

void ChannelProgress::started(std::optional<uint64_t> content_length) {
  // Starts as an explicit empty object, since a default json value is null and would be sent as
  // such when no length is known.
  nlohmann::json data = nlohmann::json::object();
  if (content_length) data["contentLength"] = *content_length;
  send_({{"event", "Started"}, {"data", std::move(data)}});
}

void ChannelProgress::chunk(uint64_t length) {
  send_({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}

void ChannelProgress::finished() { send_({{"event", "Finished"}}); }

}  // namespace updater
