#include "updater/manifest.h"

#include <fmt/format.h>

#include "store/http_get.h"

namespace updater {
namespace {

std::unexpected<errors::AppError> malformed(std::string_view reason) {
  return errors::fail(fmt::format("invalid update manifest: {}", reason));
}

// A text member, or none when it is absent or null; an error for anything else.
errors::Result<std::optional<std::string>> optional_text(const nlohmann::json& object,
                                                        std::string_view name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return malformed(fmt::format("\"{}\" is not a text", name));
  return found->get<std::string>();
}

errors::Result<std::string> required_text(const nlohmann::json& object, std::string_view name) {
  auto text = optional_text(object, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return malformed(fmt::format("\"{}\" is missing", name));
  return std::move(**text);
}

}  // namespace

errors::Result<std::optional<Update>> ManifestReader::read(std::string_view text) const {
  auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return malformed("not a JSON object");

  auto version_text = required_text(manifest, "version");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = app_config::parse_semver(*version_text);
  if (!version) return malformed(version.error());
  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto date = optional_text(manifest, "pub_date");
  if (!date) return std::unexpected(date.error());

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return malformed("\"platforms\" is missing");
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object()) {
    return malformed(fmt::format("no package for {}", platform));
  }
  auto url = required_text(*entry, "url");
  if (!url) return std::unexpected(url.error());
  if (auto secure = http::check_secure_url(*url); !secure) {
    return malformed(fmt::format("package URL: {}", secure.error()));
  }
  auto signature_text = required_text(*entry, "signature");
  if (!signature_text) return std::unexpected(signature_text.error());
  auto signature = minisign::parse_signature(*signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (auto checked = minisign::check_signature(key, *signature); !checked) {
    return std::unexpected(checked.error());
  }

  // Never the same version again, never an older one.
  if (app_config::compare_versions(*version, current) <= 0) return std::nullopt;
  return Update{.version = std::move(*version_text),
                .current_version = current_text,
                .date = std::move(*date),
                .notes = std::move(*notes),
                .url = std::move(*url),
                .signature = std::move(*signature_text),
                .manifest = std::move(manifest)};
}

}  // namespace updater
