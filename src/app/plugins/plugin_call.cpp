/*
 * Translates a caller into the terms of the access control list and returns the grants found
 * there.
 */
#include "app/plugins/plugin_call.h"

#include <string>

namespace app {

std::vector<const app_config::CommandGrant*> caller_grants(const app_config::AccessControlList& acl,
                                                           std::string_view key, const shell::Caller& caller) {
  // For the application's own pages the address is not consulted, so a caller may leave it empty.
  auto origin = caller.own_origin ? app_config::PageOrigin::own()
                                  : app_config::PageOrigin::remote(std::string(caller.page_uri));
  return app_config::check_command_access(acl, key, caller.window_label, caller.window_label, origin);
}

}  // namespace app
