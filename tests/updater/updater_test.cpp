#include "updater/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "app_config/configuration.h"
#include "core/json_text.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/release_package.h"
#include "support/temp_home.h"
#include "support/update_signing.h"
#include "updater/linux/installer.h"
#include "updater/page_messages.h"

namespace {

using nlohmann::json;
using test_support::make_package;
using test_support::release_files;

// Every report, in order: "started <length or none>", "chunk <length>", "finished".
struct RecordingProgress : updater::ProgressSink {
  std::vector<std::string> reports;
  void started(std::optional<uint64_t> length) override {
    reports.push_back("started " + (length ? std::to_string(*length) : std::string("none")));
  }
  void chunk(uint64_t length) override { reports.push_back("chunk " + std::to_string(length)); }
  void finished() override { reports.push_back("finished"); }

  // Checks the order: one start, chunks adding up to `bytes`, one finish.
  void expect_whole_download(const std::string& start, size_t bytes) const {
    // Three reports are the least a download can give: start, one chunk, finish. A failed ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), start);
    EXPECT_EQ(reports.back(), "finished");
    size_t total = 0;
    // Skips the first and the last report, checked above. Writing `i + 1 < size` rather than `i <
    // size - 1` keeps the unsigned arithmetic from wrapping on an empty list.
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
      ASSERT_TRUE(reports[i].starts_with("chunk ")) << reports[i];
      // Cuts off the six characters of "chunk ": "chunk 4096" gives 4096.
      size_t length = std::stoul(reports[i].substr(6));
      EXPECT_GT(length, 0u);
      total += length;
    }
    EXPECT_EQ(total, bytes);
  }
};

// An update service on 127.0.0.1: the manifest and the packages it points at,
// with a route for each way a download can go.
class UpdaterTest : public testing::Test {
 protected:
  test_support::TestSigningKey key;
  // Must be the same version as current_version in settings(), so that a test begins with the
  // running release being the installed one.
  test_support::TestInstallation installed{"1.0.21"};
  // Large enough to arrive in several pieces: noise does not compress.
  std::string package = make_package([] {
    auto files = release_files("1.0.22");
    // A fixed seed gives the same noise on each run, so the package does not vary in how well it
    // compresses.
    std::mt19937 random(21);
    std::string noise(2'000'000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    files["share/noise"] = noise;
    return files;
  }());
  std::mutex mutex;
  std::string manifest_text;
  // Holds another version than `package`, so the output of the installed program tells which of
  // the two was installed.
  std::string newer_package = make_package(release_files("1.0.23"));
  // Lets go the replies held back by /gate.tar.gz, /ordered.json and /silent.json. Nothing sets it
  // back to false, so it works once per test.
  std::atomic<bool> released{false};
  std::atomic<bool> gate_reached{false};
  std::atomic<int> ordered_requests{0};
  std::atomic<bool> first_check_reached{false};

  // Declared last because its handlers use the members above: members are built in order and
  // destroyed in reverse, so those exist before the server is made and until it has been
  // destroyed.
  test_support::LoopbackServer server{[this](httplib::Server& routes) {
    routes.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(manifest_text, "application/json");
    });
    routes.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/gzip");
    });
    routes.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
        // The last piece is whatever remains: 250,000 bytes would go out as 100,000, 100,000 and
        // 50,000.
        size_t piece = std::min<size_t>(100'000, package.size() - offset);
        sink.write(package.data() + offset, piece);
        // A chunked reply has no length to end it, so the end must be announced. Without done()
        // the provider would be asked for more at an offset equal to the size.
        if (offset + piece == package.size()) sink.done();
        return true;
      });
    });
    // Announces the whole package, sends half of it, then hangs up.
    routes.Get("/short.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(package.size(), "application/gzip",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 // The reply's header promises package.size() bytes, so a client
                                 // can tell that the other half is missing.
                                 sink.write(package.data(), package.size() / 2);
                                 return false;
                               });
    });
    // Holds the package back until the test lets it go.
    routes.Get("/gate.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // Set before the wait, so a test that sees it knows the install has got as far as its
      // download and will stay there until `released`.
      gate_reached = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content(package, "application/gzip");
    });
    // The first check is held back and answers 1.0.22; every later one answers 1.0.23 at once.
    routes.Get("/ordered.json", [this](const httplib::Request&, httplib::Response& res) {
      // The increment returns the old count and is atomic, so exactly one request sees 0, even
      // when two arrive together.
      if (ordered_requests++ == 0) {
        first_check_reached = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(manifest("1.0.22", "/package.tar.gz", key.sign(package)).dump(), "application/json");
      } else {
        res.set_content(manifest("1.0.23", "/newer.tar.gz", key.sign(newer_package)).dump(), "application/json");
      }
    });
    routes.Get("/newer.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(newer_package, "application/gzip");
    });
    // Never answers while the test runs.
    routes.Get("/silent.json", [this](const httplib::Request&, httplib::Response& res) {
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content("{}", "application/json");
    });
  }};

  // This body runs before the members are destroyed. Handlers still waiting on `released` can
  // therefore finish while the server shuts down, instead of looping on.
  ~UpdaterTest() override { released = true; }

  json manifest(std::string_view version, std::string_view path, const std::string& signature) const {
    // In nested braces, a list of pairs that each begin with a string becomes a JSON object. The
    // signature is passed in rather than made here, so that a test can offer one that does not fit
    // the package.
    return {{"version", version},
            {"notes", "Faster dictation"},
            {"pub_date", "2026-05-01T12:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server.base_url() + std::string(path)}, {"signature", signature}}}}}};
  }
  void serve(const json& document) {
    // The /version.json handler reads the text on a server thread, possibly while a test replaces
    // it.
    std::lock_guard lock(mutex);
    manifest_text = document.dump();
  }
  void serve_update(std::string_view path = "/package.tar.gz",
                    test_support::SignatureAlgorithm algorithm = test_support::SignatureAlgorithm::prehashed) {
    serve(manifest("1.0.22", path, key.sign(package, algorithm)));
  }

  // As a test run has them: the service is on this machine, over plain http.
  updater::UpdaterSettings settings() const {
    updater::UpdaterSettings settings;
    settings.endpoint = server.base_url() + "/version.json";
    settings.public_key = key.public_key();
    settings.current_version = "1.0.21";
    // Both limits need the looser policy: the manifest and the package it points at are each
    // fetched from this machine over plain http.
    settings.check_limits.urls = http::UrlPolicy::secure;
    settings.download_limits.urls = http::UrlPolicy::secure;
    return settings;
  }
  // The braces build the Updater directly in the caller's variable, so it need not be copyable or
  // movable.
  updater::Updater installed_updater() const { return {settings(), installed.installation()}; }

  // Nothing changed: 1.0.21 is whole and still the release that starts.
  void expect_old_release_intact() const {
    EXPECT_EQ(installed.current_target(), "versions/1.0.21");
    // Starts the program through `current`, which shows more than the link's text does: the
    // release behind it still runs.
    EXPECT_EQ(installed.run_current(), "tarnwick 1.0.21\n");
    EXPECT_EQ(installed.releases(), std::vector<std::string>{"1.0.21"});
  }
};

TEST_F(UpdaterTest, ACheckFindsTheNewerVersionAndAnswersItThePagesWay) {
  // Besides what it offers this machine, a manifest may hold anything: none of it reaches the page.
  json offered = manifest("1.0.22", "/package.tar.gz", key.sign(package));
  // Three additions that must not show up in rawJson below: another platform, an extra field in
  // this platform's entry, and an unknown top-level member.
  offered["platforms"]["darwin-aarch64"] = {{"url", "https://example.com/mac.tar.gz"}, {"signature", "x"}};
  offered["platforms"]["linux-x86_64"]["size"] = 12;
  offered["x"] = json::array({json::array({json::array()})});
  serve(offered);
  auto updater = installed_updater();
  auto update = updater.check();
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "1.0.22");
  // Compared as text, so the order of the keys counts too; ordered_json keeps them as written
  // here, where plain json would sort them.
  EXPECT_EQ(updater::to_page_json(*update).dump(),
            json_text::dump(nlohmann::ordered_json{
                {"version", "1.0.22"},
                {"currentVersion", "1.0.21"},
                {"date", "2026-05-01T12:00:00Z"},
                {"body", "Faster dictation"},
                {"rawJson",
                 {{"version", "1.0.22"},
                  {"notes", "Faster dictation"},
                  {"pub_date", "2026-05-01T12:00:00Z"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", server.base_url() + "/package.tar.gz"}, {"signature", key.sign(package)}}}}}}}}));
  EXPECT_EQ(updater::to_page_json(std::nullopt), nullptr);

  // The same version and two older ones. 1.0.3 is the telling one: compared as text it would come
  // after 1.0.21, because "3" sorts after "2".
  for (const char* version : {"1.0.21", "1.0.3", "1.0.20"}) {
    serve(manifest(version, "/package.tar.gz", key.sign(package)));
    auto none = updater.check();
    ASSERT_TRUE(none) << version << ": " << none.error().message;
    EXPECT_FALSE(none->has_value()) << version;
  }
}

TEST_F(UpdaterTest, EveryCheckFaultIsAFailureAndNoCheckHangs) {
  json no_linux = manifest("1.0.22", "/package.tar.gz", key.sign(package));
  no_linux["platforms"].erase("linux-x86_64");
  // A second key pair: its signature is well formed, but does not belong to the public key in
  // settings().
  test_support::TestSigningKey other;
  struct Case {
    const char* name;
    std::function<void(updater::UpdaterSettings&)> set_up;
    const char* error;
  } cases[] = {
      {"no Linux entry", [&](auto&) { serve(no_linux); }, "invalid update manifest: no package for linux-x86_64"},
      {"signed by another key", [&](auto&) { serve(manifest("1.0.22", "/p", other.sign(package))); },
       "the update was signed with another key"},
      {"not JSON", [&](auto&) { std::lock_guard lock(mutex); manifest_text = "<html>"; },
       "invalid update manifest: not a JSON object"},
      {"no manifest", [&](auto& s) { s.endpoint = server.base_url() + "/missing.json"; }, "HTTP 404 Not Found"},
      {"manifest too large",
       [&](auto& s) {
         serve_update();
         // The manifest is longer than 100 bytes with its fixed fields alone, whatever the lengths
         // of the URL and signature.
         s.max_manifest_bytes = 100;
       },
       "the manifest is too large"},
      {"plain http elsewhere", [&](auto& s) { s.endpoint = "http://example.com/version.json"; },
       "invalid URL: only https is allowed (plain http only to this machine)"},
      {"plain http to this machine outside a test run",
       [&](auto& s) { s.check_limits.urls = s.download_limits.urls = http::UrlPolicy::https_only; },
       "invalid URL: only https is allowed"},
      {"a package on this machine outside a test run",
       [&](auto& s) {
         // The manifest itself may come from this machine but its package may not, so the check
         // fails on the package URL before any download is tried.
         s.check_limits.urls = http::UrlPolicy::secure;
         s.download_limits.urls = http::UrlPolicy::https_only;
       },
       "invalid update manifest: package URL: invalid URL: only https is allowed"},
      {"a legacy signature",
       [&](auto&) { serve(manifest("1.0.22", "/package.tar.gz", key.sign(package, test_support::SignatureAlgorithm::legacy))); },
       "invalid update signature: only prehashed (\"ED\") signatures are accepted"},
      {"server silent",
       [&](auto& s) {
         s.endpoint = server.base_url() + "/silent.json";
         // The route stays silent until the fixture is destroyed, so the check can end only
         // through its own time limit.
         s.check_limits.total_timeout = std::chrono::milliseconds(300);
       },
       "Operation timed out"},
      {"no update key in this build", [&](auto& s) { s.public_key.clear(); },
       "this build has no update key, so it can verify no update"},
      {"a broken update key", [&](auto& s) { s.public_key = "AAAA"; }, "invalid update public key"},
  };
  for (const auto& c : cases) {
    // Puts back a good manifest, so that a case differs from a working check only by what its
    // set_up changes, not by what the case before left behind.
    serve_update();
    auto settings = this->settings();
    c.set_up(settings);
    // Made after set_up has run, because the settings are handed over at construction.
    updater::Updater updater(settings, installed.installation());
    auto update = updater.check();
    ASSERT_FALSE(update) << c.name;
    std::string expected = std::string("Update check failed: ") + c.error;
    // Only the beginning is compared, since some messages may go on with details such as the time
    // waited.
    EXPECT_TRUE(update.error().message.starts_with(expected)) << c.name << ": " << update.error().message;
  }
}

TEST_F(UpdaterTest, AVerifiedUpdateIsInstalledAndReportsItsProgressInOrder) {
  serve_update();
  auto updater = installed_updater();
  // Needed first: download_and_install is given just a version, and takes the URL and signature
  // from what a check found.
  ASSERT_TRUE(updater.check());
  RecordingProgress progress;
  auto installed_now = updater.download_and_install("1.0.22", progress);
  ASSERT_TRUE(installed_now) << installed_now.error().message;
  progress.expect_whole_download("started " + std::to_string(package.size()), package.size());
  // More than three reports means at least two chunks. Otherwise the sum of the chunks would say
  // little about progress in pieces.
  EXPECT_GT(progress.reports.size(), 3u) << "the package came in one piece";
  EXPECT_EQ(installed.current_target(), "versions/1.0.22");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  // The old release stays on disk beside the new one; only `current` moves.
  EXPECT_EQ(installed.releases(), (std::vector<std::string>{"1.0.21", "1.0.22"}));
}

TEST_F(UpdaterTest, ThePagesProgressChannelGetsStartChunksAndFinish) {
  for (const char* path : {"/package.tar.gz", "/chunked.tar.gz"}) {
    // A new installation for each path: the first round leaves 1.0.22 installed, and the second
    // check would then find no update.
    test_support::TestInstallation fresh("1.0.21");
    updater::Updater updater(settings(), fresh.installation());
    serve_update(path);
    ASSERT_TRUE(updater.check());
    std::vector<json> messages;
    updater::ChannelProgress channel([&](json message) { messages.push_back(std::move(message)); });
    ASSERT_TRUE(updater.download_and_install("1.0.22", channel)) << path;

    ASSERT_GE(messages.size(), 3u);
    // With no length known, "data" is an empty object rather than one with a null contentLength.
    json started = {{"event", "Started"}, {"data", json::object()}};
    // A chunked reply announces no length.
    if (std::string_view(path) == "/package.tar.gz") started["data"]["contentLength"] = package.size();
    EXPECT_EQ(messages.front(), started) << path;
    EXPECT_EQ(messages.back(), json({{"event", "Finished"}})) << path;
    uint64_t total = 0;
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
      ASSERT_EQ(messages[i]["event"], "Progress") << messages[i];
      total += messages[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(total, package.size()) << path;
    EXPECT_EQ(fresh.run_current(), "tarnwick 1.0.22\n");
  }
}

TEST_F(UpdaterTest, AnythingButTheSignedPackageIsRefusedWithTheOldVersionIntact) {
  std::string flipped = package;
  // Flips a single bit and keeps the size. The flipped copy is the one that gets signed, while the
  // route goes on sending the untouched package, so the two differ by that one bit.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string other_release = make_package(release_files("1.0.23"));
  struct Case {
    const char* name;
    json manifest;
    std::string error;
  } cases[] = {
      {"one flipped byte", manifest("1.0.22", "/package.tar.gz", key.sign(flipped)),
       "Update refused: the update package does not match its signature"},
      {"signed for another package", manifest("1.0.22", "/package.tar.gz", key.sign(other_release)),
       "Update refused: the update package does not match its signature"},
      // Signed and genuine, but not the version the manifest offers: an
      // old release passed off as new is not installed.
      {"a genuine package of another version", manifest("1.0.23", "/package.tar.gz", key.sign(package)),
       "Install failed: the package holds version 1.0.22, not the 1.0.23 that was offered"},
      {"truncated download", manifest("1.0.22", "/short.tar.gz", key.sign(package)), "Download failed: "},
      {"no package", manifest("1.0.22", "/missing.tar.gz", key.sign(package)),
       "Download failed: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto updater = installed_updater();
    serve(c.manifest);
    // The check succeeds in all of these cases, because it does not fetch the package. The faults
    // can only come out during the install.
    ASSERT_TRUE(updater.check()) << c.name;
    RecordingProgress progress;
    // Taken from the manifest because one case offers 1.0.23; a version that was not offered would
    // be refused before the download.
    auto result = updater.download_and_install(c.manifest["version"].get<std::string>(), progress);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << c.name << ": " << result.error().message;
    expect_old_release_intact();
    // A failed download never reports that the package is all there.
    if (c.error.starts_with("Download failed")) {
      EXPECT_TRUE(std::ranges::find(progress.reports, "finished") == progress.reports.end()) << c.name;
    }
  }
  // Nothing of the downloads is left beside the releases.
  EXPECT_EQ(test_support::list_dir(installed.installation().root()),
            (std::vector<std::string>{".install-lock", "current", "versions"}));
}

TEST_F(UpdaterTest, ASecondInstallWhileOneRunsIsRefused) {
  serve_update("/gate.tar.gz");
  auto updater = installed_updater();
  ASSERT_TRUE(updater.check());
  RecordingProgress first_progress;
  errors::Result<void> first;
  std::thread first_install([&] { first = updater.download_and_install("1.0.22", first_progress); });
  while (!gate_reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  RecordingProgress second_progress;
  auto second = updater.download_and_install("1.0.22", second_progress);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "An update is already being installed");
  // No "started" either: the refusal comes before the second install touches its progress sink.
  EXPECT_TRUE(second_progress.reports.empty());

  released = true;
  // `first` is written by the other thread, so it may be read only after the join.
  first_install.join();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  EXPECT_EQ(server.requests().size(), 2u);  // the manifest and one package download
}

// Two checks overlap and answer out of order. The page shows the answer of the
// check it started last, and passes its version with the install: that is the
// version installed, not the one of the answer the updater heard last.
TEST_F(UpdaterTest, TheVersionInstalledIsTheOneOfferedWhenChecksAnswerOutOfOrder) {
  auto settings = this->settings();
  settings.endpoint = server.base_url() + "/ordered.json";
  updater::Updater updater(settings, installed.installation());
  errors::Result<std::optional<updater::Update>> first;
  // Started first but answered last: the server holds this reply until `released`, and the second
  // check runs to its end meanwhile.
  std::thread first_check([&] { first = updater.check(); });
  while (!first_check_reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = updater.check();
  released = true;
  first_check.join();
  // Two levels for each answer: the Result says whether the check worked, the optional inside
  // whether it found an update.
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ((*first)->version, "1.0.22");  // heard last
  const std::string offered = (*second)->version;
  EXPECT_EQ(offered, "1.0.23");

  RecordingProgress progress;
  // Offers of 1.0.22 and 1.0.23 have been heard, yet a version outside them is refused rather than
  // replaced by one of them.
  auto never_offered = updater.download_and_install("1.0.99", progress);
  ASSERT_FALSE(never_offered);
  EXPECT_EQ(never_offered.error().message, "No update to install: check for updates first");
  // An updater that remembered just the answer heard last would know only 1.0.22 here and could
  // not install 1.0.23.
  auto result = updater.download_and_install(offered, progress);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(installed.run_current(), "tarnwick " + offered + "\n");
  EXPECT_EQ(installed.current_target(), "versions/" + offered);
}

// Running 1.0.21 while `current` leads to 1.0.23 (scripts/install put it
// there meanwhile): an offer of 1.0.22 is no update, and an install of the
// 1.0.22 an earlier check found leaves 1.0.23 current.
TEST_F(UpdaterTest, AnOfferOlderThanTheInstalledReleaseIsNeitherOfferedNorSwappedIn) {
  serve_update();
  auto updater = installed_updater();
  auto found = updater.check();
  ASSERT_TRUE(found && found->has_value());

  auto newer = test_support::open_bytes(make_package(release_files("1.0.23")));
  // Installs behind the updater's back, so the 1.0.22 it found earlier is still on offer to it.
  ASSERT_TRUE(updater::install_package(installed.installation(), newer.get(), {.allow_older = true}));
  RecordingProgress progress;
  auto result = updater.download_and_install("1.0.22", progress);
  // The offer was newer when it was checked, so the versions must be compared again at install
  // time, against what is installed by then.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Install failed: the installed version 1.0.23 is newer than 1.0.22");
  EXPECT_EQ(installed.current_target(), "versions/1.0.23");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.23\n");
  EXPECT_EQ(installed.releases(), (std::vector<std::string>{"1.0.21", "1.0.23"}));

  for (const char* version : {"1.0.22", "1.0.23"}) {
    // The package served holds 1.0.22 whatever the manifest says. That does not matter here, as
    // these offers are checked but not installed.
    serve(manifest(version, "/package.tar.gz", key.sign(package)));
    auto none = updater.check();
    ASSERT_TRUE(none) << version << ": " << none.error().message;
    EXPECT_FALSE(none->has_value()) << version;
  }
  serve(manifest("1.0.24", "/package.tar.gz", key.sign(package)));
  auto offered = updater.check();
  ASSERT_TRUE(offered && offered->has_value());
  EXPECT_EQ((*offered)->version, "1.0.24");
  EXPECT_EQ((*offered)->current_version, "1.0.21");  // the version that runs
}

// Running 1.0.21 with 1.0.23 installed, and `current` written by hand: a
// form that leads to 1.0.23 as the system follows it makes 1.0.22 no update
// and 1.0.24 one; a `current` that leads to no release offers nothing, and
// the check says why.
TEST_F(UpdaterTest, AnOfferIsWeighedAgainstTheReleaseAHandWrittenCurrentLeadsTo) {
  namespace fs = std::filesystem;
  const auto& installation = installed.installation();
  auto newer = test_support::open_bytes(make_package(release_files("1.0.23")));
  ASSERT_TRUE(updater::install_package(installation, newer.get()));
  // A relative target is resolved from the folder of the link, so this leads to versions/1.0.23
  // under the root.
  fs::create_directory_symlink("versions/1.0.23", installation.root() / "by-hand");
  const fs::path elsewhere = test_support::make_temp_dir("tarnwick-elsewhere-");
  // Has the folder name and the program of a real release, so that only its place outside
  // versions/ can make the check turn it down.
  fs::create_directories(elsewhere / "1.0.23" / "bin");
  test_support::write_file(elsewhere / "1.0.23" / "bin" / "tarnwick", "#!/bin/sh\necho tarnwick 1.0.23\n");
  struct Case {
    const char* name;
    fs::path current;
    bool leads_to_1_0_23;
  } cases[] = {
      {"a trailing slash", "versions/1.0.23/", true},
      {"a trailing \"/.\"", "versions/1.0.23/.", true},
      {"a link to a link", "by-hand", true},
      {"absolute, with a trailing slash", installation.version_dir("1.0.23").string() + "/", true},
      {"nowhere", "versions/1.0.99", false},
      {"a copy of a release outside versions/", elsewhere / "1.0.23", false},
  };
  // One updater serves all the cases, so `current` has to be read anew at each check.
  auto updater = installed_updater();
  for (const auto& c : cases) {
    installed.write_current(c.current);
    for (const char* offer : {"1.0.22", "1.0.24"}) {
      serve(manifest(offer, "/package.tar.gz", key.sign(package)));
      auto update = updater.check();
      if (!c.leads_to_1_0_23) {
        // Both offers fail, even 1.0.24: without a release to compare with, the check reports an
        // error instead of "no update".
        ASSERT_FALSE(update) << c.name;
        EXPECT_EQ(update.error().message,
                  fmt::format("Update check failed: {} leads to \"{}\", which is no release in {}",
                              installation.current_link().string(), c.current.string(),
                              installation.versions_dir().string()))
            << c.name;
        continue;
      }
      ASSERT_TRUE(update) << c.name << ": " << update.error().message;
      // The string_view makes this a comparison of characters; two `const char*` would compare
      // addresses. 1.0.22 must give no update and 1.0.24 must give one.
      EXPECT_EQ(update->has_value(), offer == std::string_view("1.0.24")) << c.name << ", " << offer;
    }
  }
  EXPECT_EQ(installed.releases(), (std::vector<std::string>{"1.0.21", "1.0.23"}));
  fs::remove_all(elsewhere);
}

TEST_F(UpdaterTest, ACopyRunFromItsSourceTreeChecksButDoesNotInstall) {
  serve_update();
  // With no installation, the check has just current_version, 1.0.21, to compare the offer with.
  updater::Updater updater(settings(), std::nullopt);
  auto update = updater.check();
  ASSERT_TRUE(update && update->has_value());
  RecordingProgress progress;
  auto result = updater.download_and_install("1.0.22", progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot install updates: this copy runs from its source tree");
  EXPECT_TRUE(progress.reports.empty());
  EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
}

TEST_F(UpdaterTest, NothingIsInstalledWithoutACheckThatFoundAnUpdate) {
  auto updater = installed_updater();
  RecordingProgress progress;
  auto result = updater.download_and_install("1.0.22", progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No update to install: check for updates first");
  // Offers the running version: the check succeeds but finds nothing, so there is still nothing to
  // install, even when asked for by that version.
  serve(manifest("1.0.21", "/package.tar.gz", key.sign(package)));
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(updater.download_and_install("1.0.21", progress).error().message,
            "No update to install: check for updates first");
  // The one request is the check's manifest; neither refused install reached the server.
  EXPECT_TRUE(server.requests().size() == 1u);
  expect_old_release_intact();
}

TEST(UpdaterSettingsTest, TheBuildsEndpointKeyAndVersion) {
  test_support::TestSigningKey key;
  app_config::ScopedUpdaterInputs inputs({"https://updates.example.com/version.json", key.public_key()});
  auto settings = updater::configured_settings();
  EXPECT_EQ(settings.endpoint, "https://updates.example.com/version.json");
  EXPECT_EQ(settings.public_key, key.public_key());
  // The inputs above carry an endpoint and a key but no version. This one comes from elsewhere in
  // the build, and the text here must change along with it.
  EXPECT_EQ(settings.current_version, "1.0.21");
  // Plain http to this machine only for test runs (app/plugins/updater_plugin.h).
  EXPECT_EQ(settings.check_limits.urls, http::UrlPolicy::https_only);
  EXPECT_EQ(settings.download_limits.urls, http::UrlPolicy::https_only);
  // Without a total limit, a server that accepts the request and stays silent could hold up a
  // check for good.
  EXPECT_TRUE(settings.check_limits.total_timeout.has_value());
}

}  // namespace
