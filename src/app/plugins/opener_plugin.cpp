#include "app/plugins/opener_plugin.h"

#include <fmt/format.h>

#include "app/plugins/plugin_call.h"
#include "core/log.h"

namespace app {
namespace {
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";
}

bool OpenerPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  if (command != "open_url") return false;
  with_arguments(invocation, [&](const Arguments& arguments) {
    std::string url = arguments.text("url");
    std::optional<std::string> with = arguments.optional_text("with");
    // The shell hands a plugin only the calls of pages granted the key, and
    // it grants keys to the application's own pages only.
    auto grants = caller_grants(acl_, kOpenUrl, {invocation.window_label, "", /*own_origin=*/true});
    if (auto opened = desktop::open_url(acl_, grants, url, with, launch_); !opened) {
      invocation.reply.reject(opened.error());
    } else {
      invocation.reply.resolve(nullptr);
    }
  });
  return true;
}

shell::LinkOpener link_opener(const app_config::AccessControlList& acl, desktop::UrlLauncher launch) {
  return [&acl, launch = std::move(launch)](std::string_view url, const shell::Caller& caller) {
    auto grants = caller_grants(acl, kOpenUrl, caller);
    if (grants.empty()) {
      logging::line(fmt::format("[opener] {}: {}", caller.window_label, app_config::command_not_allowed(kOpenUrl)));
    } else if (auto opened = desktop::open_url(acl, grants, url, std::nullopt, launch); !opened) {
      logging::line(fmt::format("[opener] {}: {}", caller.window_label, opened.error()));
    }
  };
}

}  // namespace app
