// The updater plugin as a page calls it: answers in the page's form, the
// download's channel messages before the answer, the work off the calling
// (main) thread; the test hooks of an automated run; what a restart starts.
#include "app/plugins/updater_plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "support/desktop_fakes.h"
#include "support/loopback_server.h"
#include "support/release_package.h"
#include "support/update_signing.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// One page call: its settlement, and what its channel received before it.
struct PageCall {
  // A promise takes one value and gives out one future, so a PageCall serves a single invocation;
  // a second reply to the same call would throw here.
  std::promise<std::pair<bool, ordered_json>> settled;
  // Guards both message lists: channel messages and the reply can arrive on a thread other than
  // the test's.
  std::mutex mutex;
  std::vector<std::string> channel;  // the messages, as JSON text
  // A copy taken at the moment of the reply. A message sent after the answer is missing from it,
  // which is how a test tells that the messages really came first.
  std::vector<std::string> channel_at_settlement;

  // Both callbacks capture this object, so it must stay alive and in place until the plugin has
  // finished with the invocation. Tests keep it on the stack and wait for the answer before they
  // leave.
  shell::Invocation invocation(std::string command, json args = json::object()) {
    return {
        .command = std::move(command),
        .args = std::move(args),
        .window_label = "settings",
        .reply = shell::Reply([this](bool ok, ordered_json value) {
          {
            // The copy is made before the promise is set, and the lock is given up in between.
            // Whoever then sees the future ready can read channel_at_settlement without the mutex,
            // since nothing but the reply writes it.
            std::lock_guard lock(mutex);
            channel_at_settlement = channel;
          }
          settled.set_value({ok, std::move(value)});
        }),
        .open_channel = [this](const json& value) -> std::shared_ptr<shell::Channel> {
          // Only this exact object stands for a channel. For any other value, such as the string
          // "not a channel", the null result leads the plugin to refuse the argument.
          if (value != json{{"__tarnwickChannel", 7}}) return nullptr;
          return std::make_shared<shell::Channel>([this](ordered_json message) {
            std::lock_guard lock(mutex);
            channel.push_back(message.dump());
          });
        },
    };
  }

  // Takes the future out of the promise, so it may be called once per PageCall, and not after a
  // test has taken the future itself. The limit of 30 seconds turns a reply that never comes into
  // a failure instead of a hanging run.
  std::pair<bool, ordered_json> answer() {
    auto future = settled.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, nullptr};
    }
    return future.get();
  }
};

// Members are destroyed in reverse order of declaration, so the app and the server go before the
// key, the package, the mutex and the manifest text that the server's handlers read. Keep new
// members used by a route above the server.
class UpdaterPluginTest : public testing::Test {
 protected:
  test_support::TestSigningKey key;
  test_support::TestInstallation installed{"1.0.21"};
  std::string package = test_support::make_package(test_support::release_files("1.0.22"));
  // Atomic because the test thread sets it while a server thread polls it. While it is true, a
  // request for the manifest stays unanswered.
  std::atomic<bool> hold_manifest{false};
  std::mutex mutex;
  std::optional<std::string> manifest_text;  // none: the update to 1.0.22
  // The handlers run on the server's threads and reach the fixture through this. They call
  // manifest() only when a request comes in, by which time base_url() can be asked of a finished
  // server.
  test_support::LoopbackServer server{[this](httplib::Server& routes) {
    routes.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      while (hold_manifest) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Taken after the wait, not before it, so that serve() is not blocked while a manifest is
      // held back.
      std::lock_guard lock(mutex);
      res.set_content(manifest_text ? *manifest_text : manifest().dump(), "application/json");
    });
    // No lock is needed here: the package bytes are set when the fixture is built and stay the
    // same afterwards.
    routes.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/gzip");
    });
  }};
  test_support::FakeApp app;

  // Runs before any member is destroyed. A test that stops early with the manifest held back would
  // otherwise leave a handler looping while the server is being taken down.
  ~UpdaterPluginTest() override { hold_manifest = false; }

  // Describes the package for a single platform and signs its actual bytes with the fixture's key,
  // the same key whose public half plugin() hands to the updater.
  json manifest() const {
    return {{"version", "1.0.22"},
            {"platforms",
             {{"linux-x86_64", {{"url", server.base_url() + "/package.tar.gz"}, {"signature", key.sign(package)}}}}}};
  }
  // Replaces the manifest for every later request; the text goes out as it is, so it may be
  // malformed or hostile.
  void serve(std::string text) {
    std::lock_guard lock(mutex);
    manifest_text = std::move(text);
  }

  // As in a test run: the service and its packages are on this machine, over plain http.
  app::UpdaterPlugin plugin(std::optional<updater::Installation> installation,
                            http::UrlPolicy package_urls = http::UrlPolicy::secure) {
    // The manifest is fetched over plain http from the loopback server, so its policy is fixed
    // here. The policy for package URLs is left to the caller, because one test needs the strict
    // one while it still reads its manifest locally.
    updater::UpdaterSettings settings;
    settings.endpoint = server.base_url() + "/version.json";
    settings.public_key = key.public_key();
    settings.current_version = "1.0.21";
    settings.check_limits.urls = http::UrlPolicy::secure;
    settings.download_limits.urls = package_urls;
    app::UpdaterPlugin plugin(std::make_shared<updater::Updater>(settings, std::move(installation)));
    // The plugin is started with the fixture's app before a test gets it. The app is a member and
    // the plugin a local of the test body, so the app outlives it.
    plugin.start(app);
    return plugin;
  }

  static std::pair<bool, ordered_json> call(app::UpdaterPlugin& plugin, std::string_view command,
                                            json args = json::object()) {
    // Sends one command and blocks until it is answered. The PageCall is local, which works
    // because the reply arrives before the function returns. The plugin is given the bare command,
    // while the invocation carries the full name, such as "plugin:updater|check".
    PageCall call;
    auto invocation = call.invocation(std::string("plugin:updater|") + std::string(command), std::move(args));
    EXPECT_TRUE(plugin.invoke(command, invocation)) << command;
    return call.answer();
  }
};

TEST_F(UpdaterPluginTest, ChecksOffTheCallingThreadAndAnswersTheUpdateInThePagesForm) {
  auto updater = plugin(installed.installation());
  // Set before the call, so the request cannot slip through before the service starts to hold it
  // back.
  hold_manifest = true;
  PageCall call;
  auto invocation = call.invocation("plugin:updater|check");
  ASSERT_TRUE(updater.invoke("check", invocation));
  // The call has returned while the service still holds the manifest back.
  auto answer = call.settled.get_future();
  // A timeout is the wanted outcome: invoke() has returned, yet no reply has come. Had the check
  // run on this thread, the test would have been stuck in invoke(), as the flag is cleared only
  // below.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  hold_manifest = false;
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [ok, update] = answer.get();
  ASSERT_TRUE(ok) << update.dump();
  EXPECT_EQ(update["version"], "1.0.22");
  EXPECT_EQ(update["currentVersion"], "1.0.21");
  // The page also gets the manifest's own members under rawJson, beside the fields made for it.
  EXPECT_EQ(update["rawJson"]["version"], "1.0.22");
}

TEST_F(UpdaterPluginTest, InstallsWithStartChunkAndFinishMessagesBeforeItsAnswer) {
  auto updater = plugin(installed.installation());
  ASSERT_TRUE(call(updater, "check").first);
  PageCall install;
  auto invocation = install.invocation("plugin:updater|download_and_install",
                                      {{"version", "1.0.22"}, {"onEvent", {{"__tarnwickChannel", 7}}}});
  ASSERT_TRUE(updater.invoke("download_and_install", invocation));
  auto [ok, value] = install.answer();
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(value, nullptr);
  const auto& messages = install.channel_at_settlement;
  // The least possible run is one start, one chunk and one finish. The count is asserted because
  // front(), back() and the loop below rely on it.
  ASSERT_GE(messages.size(), 3u);
  // Compared as text, so key order counts: json writes its keys sorted, which puts "data" before
  // "event" in the expected message.
  EXPECT_EQ(messages.front(), json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}).dump());
  EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
  uint64_t received = 0;
  // Skips the first and last message. With five messages it visits 1, 2 and 3; each must be a
  // chunk, and their lengths must add up to the size announced at the start.
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    auto message = json::parse(messages[i]);
    ASSERT_EQ(message["event"], "Progress") << messages[i];
    received += message["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, package.size());
  // The answer comes after the switch: once it is in, the installation already points at the new
  // version.
  EXPECT_EQ(installed.current_target(), "versions/1.0.22");
}

TEST_F(UpdaterPluginTest, RefusesWhatItCannotDoWithTheReasonAsText) {
  auto installed_copy = plugin(installed.installation());
  // No channel to report to: refused before anything starts.
  auto [ok, refusal] = call(installed_copy, "download_and_install", {{"onEvent", "not a channel"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(refusal, "invalid argument `onEvent` of command `plugin:updater|download_and_install`: "
                     "expected a progress channel, got a string");
  // Nor without the version the page offers.
  auto [unnamed_ok, unnamed] = call(installed_copy, "download_and_install", {{"onEvent", {{"__tarnwickChannel", 7}}}});
  EXPECT_FALSE(unnamed_ok);
  EXPECT_EQ(unnamed, "invalid argument `version` of command `plugin:updater|download_and_install`: "
                     "command plugin:updater|download_and_install is missing the required key version");

  // A copy that runs from its source tree checks, but installs nothing.
  auto source_tree = plugin(std::nullopt);
  ASSERT_TRUE(call(source_tree, "check").first);
  // Both arguments are valid here, so the refusal can only come from the lacking installation and
  // not from the argument checks above.
  auto [installed_ok, reason] =
      call(source_tree, "download_and_install", {{"version", "1.0.22"}, {"onEvent", {{"__tarnwickChannel", 7}}}});
  EXPECT_FALSE(installed_ok);
  EXPECT_EQ(reason, "Cannot install updates: this copy runs from its source tree");
  // None of the three refused installs has moved the installation on disk from its first version.
  EXPECT_EQ(installed.current_target(), "versions/1.0.21");

  // Granted but not served: the shell refuses them as unknown.
  for (const char* command : {"download", "install", "nothing"}) {
    PageCall other;
    auto invocation = other.invocation(std::string("plugin:updater|") + command);
    // False means that the plugin does not know the command. Only the return value is looked at,
    // since waiting for an answer could run into the time limit.
    EXPECT_FALSE(source_tree.invoke(command, invocation)) << command;
  }
}

// Manifests the update service, or anyone between, may send: each check
// fails with its reason on the worker pool, and the program goes on (a later
// check answers as usual).
TEST_F(UpdaterPluginTest, AManifestThatMustNotBeReadFailsItsCheckAndTheProgramLives) {
  // The package URL as an installed copy reads it: https only.
  auto updater = plugin(installed.installation(), http::UrlPolicy::https_only);
  // Puts a member right behind the opening brace, giving {"x":VALUE,...}. It works on the text, so
  // the very deep values never have to be built as json objects by the test itself.
  auto with_member = [&](const std::string& value) {
    std::string text = manifest().dump();
    return text.insert(1, "\"x\":" + value + ",");
  };
  // nested(3) is "[[[]]]": arrays only, so the depth is exactly the number asked for.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto with_url = [&](const std::string& url) {
    json text = manifest();
    text["platforms"]["linux-x86_64"]["url"] = url;
    return text.dump();
  };
  auto with_notes = [&](size_t length) {
    json text = manifest();
    text["notes"] = std::string(length, 'n');
    return text.dump();
  };
  // The manifest's own object counts as a level, so nested(64) inside it makes 65 and is refused.
  // The two sizes reach different checks: 1,048,576 bytes of notes plus the other members fail on
  // the whole manifest, while 1,000,000 pass that and fail on the 65,536 allowed for notes.
  struct Case {
    const char* name;
    std::string manifest;
    const char* rejection;
  } cases[] = {
      {"a member nested 100,000 levels deep", with_member(nested(100'000)),
       "Update check failed: invalid update manifest: nested deeper than 64 levels"},
      {"a member one level past the limit", with_member(nested(64)),
       "Update check failed: invalid update manifest: nested deeper than 64 levels"},
      {"a package on this machine's printing service", with_url("http://127.0.0.1:631/admin"),
       "Update check failed: invalid update manifest: package URL: invalid URL: only https is allowed"},
      {"a package on this machine over IPv6", with_url("http://[::1]:9/x"),
       "Update check failed: invalid update manifest: package URL: invalid URL: only https is allowed"},
      {"notes of one mebibyte", with_notes(1024 * 1024), "Update check failed: the manifest is too large"},
      {"notes just within the manifest's size", with_notes(1000 * 1000),
       "Update check failed: invalid update manifest: \"notes\" is longer than 65536 bytes"},
  };
  // All cases go through the same plugin, so each one after the first also shows that the failure
  // before it did no lasting harm.
  for (const auto& c : cases) {
    serve(c.manifest);
    auto [ok, answer] = call(updater, "check");
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(answer, c.rejection) << c.name;
  }

  // At the limit, an unknown member is read past and never reaches the page.
  serve(with_url("https://downloads.example.com/tarnwick-1.0.22-linux-x86_64.tar.gz").insert(1, "\"x\":" + nested(63) + ","));
  // 63 arrays plus the outer object make exactly 64 levels, which is allowed. The https package
  // URL is only read here; a check does not fetch the package.
  auto [ok, update] = call(updater, "check");
  ASSERT_TRUE(ok) << update.dump();
  EXPECT_EQ(update["version"], "1.0.22");
  EXPECT_FALSE(update["rawJson"].contains("x"));
  EXPECT_EQ(installed.current_target(), "versions/1.0.21");
}

TEST(UpdaterPluginSettingsTest, OnlyAnAutomatedRunTakesTheTestsServiceAndKeyAndOnlyOnThisMachine) {
  // The baseline that each case falls back to; comparing with it keeps the test free of the
  // built-in values.
  const auto configured = updater::configured_settings();
  struct Case {
    const char* name;
    bool automated;
    std::map<std::string, std::string> environment;
    std::string endpoint;  // empty: the configured one
  } cases[] = {
      {"automated, both given", true,
       {{app::kTestEndpointVariable, "http://127.0.0.1:4711/version.json"}, {app::kTestKeyVariable, "KEY"}},
       "http://127.0.0.1:4711/version.json"},
      {"not automated", false,
       {{app::kTestEndpointVariable, "http://127.0.0.1:4711/version.json"}, {app::kTestKeyVariable, "KEY"}}, ""},
      {"no key", true, {{app::kTestEndpointVariable, "http://127.0.0.1:4711/version.json"}}, ""},
      {"no endpoint", true, {{app::kTestKeyVariable, "KEY"}}, ""},
      {"another machine", true,
       {{app::kTestEndpointVariable, "https://updates.example.com/version.json"}, {app::kTestKeyVariable, "KEY"}}, ""},
      {"plain http elsewhere", true,
       {{app::kTestEndpointVariable, "http://example.com/version.json"}, {app::kTestKeyVariable, "KEY"}}, ""},
  };
  for (const auto& c : cases) {
    // The environment is passed in as a lookup function, so the cases need not change the real
    // environment of the test process. A missing variable is nullopt, not an empty string.
    auto settings = app::updater_settings(c.automated, [&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    // Endpoint and key are taken together or not at all. With only one given, both stay as
    // configured, so a test's endpoint is never paired with the built-in key or the other way
    // round.
    bool overridden = !c.endpoint.empty();
    EXPECT_EQ(settings.endpoint, overridden ? c.endpoint : configured.endpoint) << c.name;
    EXPECT_EQ(settings.public_key, overridden ? "KEY" : configured.public_key) << c.name;
    EXPECT_EQ(settings.current_version, configured.current_version) << c.name;
    // Plain http to this machine, for the manifest, the package and redirects, only for the test's service.
    auto urls = overridden ? http::UrlPolicy::secure : http::UrlPolicy::https_only;
    EXPECT_EQ(settings.check_limits.urls, urls) << c.name;
    EXPECT_EQ(settings.download_limits.urls, urls) << c.name;
  }
}

TEST(UpdaterRestartTest, ARestartStartsTheProgramAgainWithoutTheLoginFlag) {
  shell::AppBuilder builder(std::vector<std::string>{"tarnwick"});
  // Registers the plugin and also sets the command that a restart uses; both are checked before
  // the command is called.
  app::add_updater(builder);
  ASSERT_TRUE(builder.plugins().find("updater"));
  ASSERT_TRUE(builder.restart_command());
  // This test program is not installed: it starts itself again.
  auto start = builder.restart_command()({"/somewhere/tarnwick", "--autostart", "--automation", "--autostart"});
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->program, updater::running_program().string());
  EXPECT_EQ(start->args, (std::vector<std::string>{updater::running_program().string(), "--automation"}));
}

}  // namespace
