/*
 * Reads a manifest text from the top down and stops at the first thing wrong with it. Nesting is
 * checked first, then the version, notes and date, then this platform's entry with its package URL
 * and signature; versions are compared last. The outcome is an error, an empty optional when
 * nothing newer is offered, or an Update holding the texts as the manifest wrote them. The reader
 * is not changed by a call, so one can read several manifests.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include "core/json_text.h"

namespace updater {
namespace {

// The longest text each member may hold; the notes are shown nowhere, the
// signature file is a few hundred bytes.
constexpr size_t kMaxVersionBytes = 256;
constexpr size_t kMaxDateBytes = 256;
constexpr size_t kMaxNotesBytes = 64 * 1024;
constexpr size_t kMaxUrlBytes = 8 * 1024;
// Applies to the base64 text as it stands in the manifest, before any decoding.
constexpr size_t kMaxSignatureBytes = 4 * 1024;

std::unexpected<errors::AppError> malformed(std::string_view reason) {
  return errors::fail(fmt::format("invalid update manifest: {}", reason));
}

// A text member, or none when it is absent or null; an error for anything else.
errors::Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view name,
                                                        size_t max_bytes) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return malformed(fmt::format("\"{}\" is not a text", name));
  const auto& text = found->get_ref<const std::string&>();
  // The limit counts bytes, not characters, and is inclusive: a version of 256 bytes passes, one
  // of 257 is refused.
  if (text.size() > max_bytes) return malformed(fmt::format("\"{}\" is longer than {} bytes", name, max_bytes));
  return text;
}

errors::Result<std::string> required_text(const nlohmann::json& object, std::string_view name, size_t max_bytes) {
  // Two layers to unwrap: a failed result means a wrong type or too long a text, an empty optional
  // means absent or null. An empty string counts as present.
  auto text = optional_text(object, name, max_bytes);
  if (!text) return std::unexpected(text.error());
  if (!*text) return malformed(fmt::format("\"{}\" is missing", name));
  return std::move(**text);
}

// https, and plain http to this machine only where the policy is the test runs' `secure`.
std::expected<void, std::string> check_package_url(const std::string& url, http::UrlPolicy policy) {
  // Every policy but secure takes the https check, so a policy added later starts out strict.
  if (policy != http::UrlPolicy::secure) return http::check_https_url(url);
  if (auto secure = http::check_secure_url(url); !secure) return std::unexpected(secure.error());
  return {};
}

}  // namespace

errors::Result<std::optional<Update>> ManifestReader::read(std::string_view text) const {
  // Measured on the raw text, so the parser is not handed nesting beyond the limit.
  if (json_text::nests_deeper_than(text, json_text::kMaxOutsideDepth)) {
    return malformed(fmt::format("nested deeper than {} levels", json_text::kMaxOutsideDepth));
  }
  auto manifest = json_text::parse_outside(text);
  if (manifest.is_discarded() || !manifest.is_object()) return malformed("not a JSON object");

  auto version_text = required_text(manifest, "version", kMaxVersionBytes);
  if (!version_text) return std::unexpected(version_text.error());
  auto version = app_config::parse_semver(*version_text);
  if (!version) return malformed(version.error());
  auto notes = optional_text(manifest, "notes", kMaxNotesBytes);
  if (!notes) return std::unexpected(notes.error());
  auto date = optional_text(manifest, "pub_date", kMaxDateBytes);
  if (!date) return std::unexpected(date.error());

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return malformed("\"platforms\" is missing");
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object()) {
    return malformed(fmt::format("no package for {}", platform));
  }
  auto url = required_text(*entry, "url", kMaxUrlBytes);
  if (!url) return std::unexpected(url.error());
  if (auto allowed = check_package_url(*url, package_urls); !allowed) {
    return malformed(fmt::format("package URL: {}", allowed.error()));
  }
  auto signature_text = required_text(*entry, "signature", kMaxSignatureBytes);
  if (!signature_text) return std::unexpected(signature_text.error());
  // Parsed and checked before versions are compared, so a bad signature is an error even when the
  // offer is not newer.
  auto signature = minisign::parse_signature(*signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (auto checked = minisign::check_signature(key, *signature); !checked) {
    return std::unexpected(checked.error());
  }

  // Never the same version again, never an older one.
  if (app_config::compare_versions(*version, current) <= 0) return std::nullopt;
  // Only a version above current gets here: with 1.0.22 as current, 1.0.23 does, while 1.0.22 and
  // 1.0.21 have returned none.
  return Update{.version = std::move(*version_text),
                .current_version = current_text,
                .date = std::move(*date),
                .notes = std::move(*notes),
                .url = std::move(*url),
                .signature = std::move(*signature_text)};
}

}  // namespace updater
