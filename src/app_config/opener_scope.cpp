/*
 * Decides whether a page may have a URL opened by testing it against glob entries. check_open_url
 * gathers pointers to the allow and deny lists of the plugin's scope and of the granted scopes,
 * any_entry_matches walks them, and entry_matches judges one entry. The lists are pointed to, not
 * copied, so the pointers serve only during the call.
 */
#include "app_config/opener_scope.h"

#include <fmt/format.h>

#include <vector>

#include "core/unicode_text.h"

namespace app_config {
namespace {

bool entry_matches(const nlohmann::json& entry, std::string_view url,
                   const std::optional<std::string>& with) {
  // An entry that is not an object, or has no text under "url", matches nothing instead of raising
  // an error.
  if (!entry.is_object()) return false;
  auto pattern = entry.find("url");
  if (pattern == entry.end() || !pattern->is_string()) return false;
  if (!Glob(pattern->get<std::string>()).matches(url)) return false;
  auto program = entry.find("app");
  if (program == entry.end()) return !with.has_value();
  // An "app" that is not text matches no call, whether or not a program is named.
  return program->is_string() && with && *with == program->get<std::string>();
}

bool any_entry_matches(const std::vector<const std::vector<nlohmann::json>*>& lists,
                       std::string_view url, const std::optional<std::string>& with) {
  for (const auto* list : lists) {
    for (const auto& entry : *list) {
      if (entry_matches(entry, url, with)) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_open_url(const AccessControlList& acl,
                                                std::span<const CommandGrant* const> grants,
                                                std::string_view url,
                                                const std::optional<std::string>& with) {
  std::vector<const std::vector<nlohmann::json>*> allow, deny;
  auto take = [&](const ScopeLists& scope) {
    allow.push_back(&scope.allow);
    deny.push_back(&scope.deny);
  };
  if (const ScopeLists* scope = plugin_scope(acl, "opener")) take(*scope);
  for (const CommandGrant* grant : grants) {
    // A grant without a scope id, or with one that has no lists, adds no entries.
    if (!grant->scope_id) continue;
    if (auto found = acl.grant_scopes.find(*grant->scope_id); found != acl.grant_scopes.end()) {
      take(found->second);
    }
  }
  // A deny match wins over any allow match, and with no allow entries every URL is refused.
  if (any_entry_matches(deny, url, with) || !any_entry_matches(allow, url, with)) {
    return std::unexpected(open_url_refused(url, with));
  }
  return {};
}

std::string open_url_refused(std::string_view url, const std::optional<std::string>& with) {
  if (with) return fmt::format("Not allowed to open url {} with {}", unicode::excerpt(url), unicode::excerpt(*with));
  return fmt::format("Not allowed to open url {}", unicode::excerpt(url));
}

}  // namespace app_config
