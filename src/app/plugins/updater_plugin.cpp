/*
 * Runs update checks and installations on the worker pool and answers the page from there, so
 * invoke returns at once. Each task holds its own share of the updater and of the reply, and start
 * has to have supplied the workers first. The rest prepares this: updater_settings chooses the
 * configured service or a test's, and add_updater registers the plugin and the command for a
 * restart.
 */
#include "app/plugins/updater_plugin.h"

#include <fmt/format.h>

#include <cstdlib>
#include <span>

#include "app/commands/arguments.h"
#include "core/log.h"
#include "shell/app.h"
#include "store/http_get.h"
#include "updater/page_messages.h"

namespace app {

void UpdaterPlugin::start(shell::App& app) { workers_ = &app.workers(); }

bool UpdaterPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  if (command == "check") {
    workers_->post([updater = updater_, reply = std::make_shared<shell::Reply>(std::move(invocation.reply))] {
      auto update = updater->check();
      if (update) {
        reply->resolve(updater::to_page_json(*update));
      } else {
        reply->reject(update.error().message);
      }
    });
    return true;
  }
  if (command == "download_and_install") {
    std::shared_ptr<shell::Channel> channel;
    std::string version;
    // The arguments are read here and not in the task, while the invocation and its open_channel
    // are at hand and its reply can still reject.
    try {
      Arguments arguments(invocation.command, invocation.args);
      channel = arguments.channel("onEvent", invocation.open_channel);
      version = arguments.text("version");
    } catch (const ShellRejection& rejection) {
      invocation.reply.reject(rejection.text);
      return true;
    }
    workers_->post([updater = updater_, channel, version = std::move(version),
                    reply = std::make_shared<shell::Reply>(std::move(invocation.reply))] {
      // Progress goes to the page over the channel during the download; the reply is settled once,
      // at the end. The reference to the channel holds because the task owns it and progress does
      // not outlive the task.
      updater::ChannelProgress progress([&channel](nlohmann::json message) {
        channel->send(nlohmann::ordered_json(std::move(message)));
      });
      if (auto installed = updater->download_and_install(version, progress); !installed) {
        reply->reject(installed.error().message);
      } else {
        reply->resolve(nullptr);
      }
    });
    return true;
  }
  return false;
}

// An unset variable gives nullopt, while one set to nothing gives an empty string, which counts as
// present.
std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The test's endpoint and key replace the configured ones only if the run is automated, both
// variables are set and the address passes the check. In every other case the configured settings
// come back whole, never a mix of the two.
updater::UpdaterSettings updater_settings(bool automated, const Environment& environment) {
  updater::UpdaterSettings settings = updater::configured_settings();
  if (!automated) return settings;
  auto endpoint = environment(kTestEndpointVariable);
  auto key = environment(kTestKeyVariable);
  if (!endpoint || !key) return settings;
  auto url = http::check_secure_url(*endpoint);
  // A valid address that is not plain http is turned down here as well, not just a malformed one.
  if (!url || !url->plain_http) {
    logging::line(fmt::format("[updater] {} ignored: only a plain http address on this machine is taken",
                              kTestEndpointVariable));
    return settings;
  }
  logging::line(fmt::format("[updater] automation: updates from {} with the test's key", *endpoint));
  settings.endpoint = *endpoint;
  settings.public_key = *key;
  // The test's service serves its packages from this machine too.
  settings.check_limits.urls = http::UrlPolicy::secure;
  settings.download_limits.urls = http::UrlPolicy::secure;
  return settings;
}

void add_updater(shell::AppBuilder& builder) {
  auto updater =
      std::make_shared<updater::Updater>(updater_settings(builder.automated()), updater::running_installation());
  builder.plugin(std::make_unique<UpdaterPlugin>(std::move(updater)));
  builder.restart_command([](const std::vector<std::string>& args) -> std::expected<shell::ProgramStart, std::string> {
    // The first argument is the program itself and is dropped: {"a", "b"} passes on {"b"}. An
    // empty list needs the 0, since a subspan starting past the end is undefined.
    auto command = updater::restart_command(std::span(args).subspan(args.empty() ? 0 : 1));
    if (!command) return std::unexpected(command.error().message);
    // The program's path is given twice, as what to start and as the first entry of its argument
    // list, where a program expects its own name; the real arguments follow.
    shell::ProgramStart start{command->program.string(), {command->program.string()}};
    start.args.insert(start.args.end(), command->arguments.begin(), command->arguments.end());
    return start;
  });
}

}  // namespace app
