// "plugin:app|version": the application's version text.
#pragma once

#include <string>

#include "shell/plugin.h"

namespace shell {

// The text is fixed at construction. `version` is answered at once with a JSON copy of it; another
// command returns false with the reply untouched.
class AppPlugin : public Plugin {
 public:
  explicit AppPlugin(std::string version) : version_(std::move(version)) {}
  std::string_view name() const override { return "app"; }
  bool invoke(std::string_view command, Invocation& invocation) override {
    if (command != "version") return false;
    invocation.reply.resolve(version_);
    return true;
  }

 private:
  std::string version_;
};

}  // namespace shell
