// A plugin serves the page commands "plugin:<name>|<command>". The shell hands
// it a call only after the permission set has granted the key to the calling
// window, on the main thread. Plugins are started in the order they were
// added, before the windows exist.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "shell/invocation.h"

namespace shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name in the command key, e.g. "clipboard-manager".
  virtual std::string_view name() const = 0;

  // Once, on the main thread, when the event loop starts.
  virtual void start(App& /*app*/) {}

  // One call. Answer through `invocation.reply` (now or later, from any
  // thread; move it out to keep it). Never block the main thread: hand long
  // work to `App::workers`. Return false when the plugin has no such command;
  // the shell then refuses the call and the reply must be left untouched.
  virtual bool invoke(std::string_view command, Invocation& invocation) = 0;
};

class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

  // The plugin with this name, or null.
  Plugin* find(std::string_view name) const {
    for (const auto& plugin : plugins_) {
      if (plugin->name() == name) return plugin.get();
    }
    return nullptr;
  }

  // In the order added.
  const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace shell
