#include "app/plugins/opener_plugin.h"

#include "app/plugins/plugin_call.h"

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

}  // namespace app
