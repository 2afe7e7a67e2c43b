// "plugin:opener|open_url {url, with?}" → null: the URL goes to the desktop's
// default handler when the permission set's opener scope admits it (http,
// https, mailto and tel, with no program named); otherwise the call is
// refused with "Not allowed to open url <url>". Links a page opens out of
// itself (target "_blank", Ctrl or Shift clicks) come here as that page's call.
#pragma once

#include "app/desktop/opener.h"
#include "app_config/acl.h"
#include "shell/plugin.h"

namespace app {

class OpenerPlugin : public shell::Plugin {
 public:
  OpenerPlugin(const app_config::AccessControlList& acl, desktop::UrlLauncher launch)
      : acl_(acl), launch_(std::move(launch)) {}
  std::string_view name() const override { return "opener"; }
  bool invoke(std::string_view command, shell::Invocation& invocation) override;

 private:
  const app_config::AccessControlList& acl_;
  desktop::UrlLauncher launch_;
};

}  // namespace app
