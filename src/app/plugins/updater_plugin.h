// The self-updater as the settings page reaches it, and what a restart
// starts. One updater for the whole run; its network and disk work runs on
// the shell's worker pool, never on the main loop.
//
//   "plugin:updater|check" → null, or the newer version the manifest offers:
//       {version, currentVersion, date?, body?, rawJson}
//   "plugin:updater|download_and_install" {version, onEvent: channel} → null
//       once the update of that version that a check found (the one the page
//       offers) is downloaded, verified and installed; the channel gets
//       {"event":"Started","data":{"contentLength"?}}, then
//       {"event":"Progress","data":{"chunkLength"}} per piece, then
//       {"event":"Finished"}. One install at a time.
// Failures reject with their text. "plugin:process|restart" (the shell's
// process plugin) then starts the installation's launcher, which runs the
// new version, without "--autostart"; when the launcher leads to no program,
// the restart rejects with the reason and this process goes on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_builder.h"
#include "shell/plugin.h"
#include "shell/threads/thread_pool.h"
#include "updater/updater.h"

namespace app {

class UpdaterPlugin : public shell::Plugin {
 public:
  explicit UpdaterPlugin(std::shared_ptr<updater::Updater> updater) : updater_(std::move(updater)) {}
  std::string_view name() const override { return "updater"; }
  void start(shell::App& app) override;
  bool invoke(std::string_view command, shell::Invocation& invocation) override;

 private:
  std::shared_ptr<updater::Updater> updater_;
  shell::ThreadPool* workers_ = nullptr;
};

// Test runs only: with the automation flag, these two environment variables
// point the updater at an update service on this machine (plain http to the
// loopback interface, nothing else) and give it the key the test signs with.
// Only then may the manifest, the package and their redirects use plain http
// to this machine; every other run takes https alone.
inline constexpr const char* kTestEndpointVariable = "TARNWICK_AUTOMATION_UPDATER_ENDPOINT";
inline constexpr const char* kTestKeyVariable = "TARNWICK_AUTOMATION_UPDATER_PUBKEY";

using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The updater's settings for this run: the configured endpoint and key, or
// in an automated run the test's, when it gives both and the endpoint is on
// this machine.
updater::UpdaterSettings updater_settings(bool automated, const Environment& environment = process_environment);

// Adds the updater plugin, with one updater for the installation this
// program runs from, and makes a restart start that installation's launcher.
void add_updater(shell::AppBuilder& builder);

}  // namespace app
