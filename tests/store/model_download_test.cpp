/*
 * Downloads models from a small HTTP server on the loopback address and checks the events sent,
 * the error returned and the files left in the model's folder. A test picks a route, writes a
 * catalogue that points a model at it, and calls download_model or start_download, which find the
 * model by its id. The routes run on the server's threads and share the model's bytes and two
 * atomic flags with the test. A download must either put the complete file in place and end with
 * one completion event, or fail and leave the folder as it was, with one exception: a process that
 * ends midway leaves a temporary file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "core/file_io.h"
#include "core/log.h"
#include "store/model_manager.h"
#include "support/connect_proxy.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/models_catalogue.h"
#include "support/temp_home.h"

namespace {

using model_manager::DownloadComplete;
using model_manager::DownloadEvent;
using model_manager::DownloadProgress;
using model_manager::ModelStatus;
using test_support::list_dir;
using test_support::read_file;
using test_support::RecordingChannel;

// The fixed seed gives the same bytes in each run, so failures can be repeated. Varied content
// shows pieces that are lost, doubled or out of order, which a constant fill would hide.
std::string model_bytes(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Waits, for five seconds at most, until `holds` gives true.
template <class Condition>
bool eventually(Condition holds) {
  // A thousand rounds of 5 ms make up the five seconds. The condition is asked once more after the
  // loop, so it must give the same answer when called again.
  for (int i = 0; i < 1000 && !holds(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return holds();
}

// A model host on 127.0.0.1 with one route per way a download can go.
class DownloadTest : public testing::Test {
 protected:
  // 3145851 bytes. The odd 123 keep the size from being a round number of blocks, so the last
  // piece of a download is a partial one.
  static constexpr size_t kModelSize = 3 * 1024 * 1024 + 123;
  // This and the flags are declared before the server because its handlers use them from other
  // threads: they exist before the server starts and are destroyed after it.
  const std::string body = model_bytes(kModelSize);

  std::atomic<bool> released{false};      // lets /stall and /gate finish
  std::atomic<bool> gate_reached{false};  // /gate has a client waiting
  test_support::TempHome home;
  test_support::LoopbackServer server{[this](httplib::Server& routes) {
    routes.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    routes.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         // Pieces of 100,000 bytes: 31 full ones and a last one of
                                         // 45,851. Chunked transfer carries no total length, so
                                         // the client learns of the end through done().
                                         size_t piece = std::min<size_t>(100'000, body.size() - offset);
                                         sink.write(body.data() + offset, piece);
                                         if (offset + piece == body.size()) sink.done();
                                         return true;
                                       });
    });
    routes.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>no such model</html>", "text/html");
    });
    routes.Get("/odd-status", [](const httplib::Request&, httplib::Response& res) {
      // A status without a standard reason phrase, for the error text used when the code is not
      // known.
      res.status = 599;
      res.set_content("odd", "text/plain");
    });
    // /hop/N redirects N times before the file.
    routes.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // /hop/2 leads to /hop/1, then to /hop/0, which sends the file. The number in the address is
      // thus the number of redirects followed.
      int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content(body, "application/octet-stream");
      res.set_redirect("/hop/" + std::to_string(left - 1));
    });
    routes.Get("/to-file-scheme", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    // Announces the whole model, sends a tenth of it, then hangs up.
    routes.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 // Sends 314,585 of the 3,145,851 bytes announced. Returning false
                                 // ends the response there, so the client sees the connection
                                 // close too early.
                                 sink.write(body.data(), body.size() / 10);
                                 return false;
                               });
    });
    // Sends a little, then nothing until the test ends.
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 // The 100 bytes get the response under way, so the client is held
                                 // up in the middle of the body and not while connecting.
                                 sink.write(body.data(), 100);
                                 while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 return false;
                               });
    });
    // Holds the response back until the test lets it go.
    routes.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
      // Set before the waiting starts, so a test that sees it knows that the download is running
      // and will stay so until released is set.
      gate_reached = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content(body, "application/octet-stream");
    });
  }};
  config::ModelsConfig catalogue = config::default_models_config();

  // The body of a destructor runs before the members are destroyed. Handlers still waiting in
  // /stall or /gate can therefore leave their loops before the server is taken down.
  ~DownloadTest() override { released = true; }

  // Points the speech model at a route of the server.
  void serve_asr_from(const std::string& url, uint64_t size_bytes = kModelSize) {
    // The catalogue is written to the data directory again on each call, which is where the model
    // manager gets the address and size from. The size is just what the catalogue claims and may
    // differ from what the server sends.
    catalogue.asr.url = url;
    catalogue.asr.size_bytes = size_bytes;
    test_support::write_models_json(home.data_dir(), catalogue);
  }
  std::filesystem::path asr_dir() const { return home.data_dir() / "models" / catalogue.asr.model_id; }
  std::filesystem::path asr_path() const { return asr_dir() / catalogue.asr.model_file; }
  bool asr_ready() const {
    return model_manager::get_model_status(catalogue.asr.model_id) == ModelStatus::Ready;
  }
};

// Keeps the progress events in their order and drops the others, so completion can be checked
// separately.
std::vector<DownloadProgress> progress_of(const std::vector<DownloadEvent>& events) {
  std::vector<DownloadProgress> progress;
  for (const auto& event : events) {
    if (auto* p = std::get_if<DownloadProgress>(&event)) progress.push_back(*p);
  }
  return progress;
}

TEST_F(DownloadTest, CompletedDownloads) {
  // The total in the events comes from the response if it announces a length, otherwise from the
  // catalogue. /hop/10 is the longest chain still followed; the failing tests use 11.
  struct Case {
    const char* route;
    uint64_t catalogue_size;
    uint64_t expected_total;
  } cases[] = {
      {"/file", 1000, kModelSize},          // the announced length wins
      {"/chunked", 1000, 1000},             // no length: the catalogue's size, percent past 100
      {"/chunked", 2 * kModelSize, 2 * kModelSize},  // ... or ending at 50
      {"/chunked", 0, 0},                   // percent 0 throughout
      {"/hop/1", 0, kModelSize},
      {"/hop/10", 0, kModelSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Starts each round without a folder, so the file checked at the end must come from this
    // download.
    std::filesystem::remove_all(asr_dir());
    serve_asr_from(server.base_url() + c.route, c.catalogue_size);
    RecordingChannel channel;
    auto result = model_manager::download_model(catalogue.asr.model_id, channel);
    ASSERT_TRUE(result) << result.error().message;

    auto events = channel.events();
    ASSERT_GE(events.size(), 2u);
    // One completion, and it is the last event, so a listener can stop there.
    EXPECT_EQ(std::count(events.begin(), events.end(), DownloadEvent{DownloadComplete{}}), 1);
    EXPECT_EQ(events.back(), DownloadEvent{DownloadComplete{}});
    auto progress = progress_of(events);
    // Everything apart from the completion is progress. The limit checked further down works out
    // as 3145851 / 16384 = 192, halved to 96, so there must be fewer than 96 of these events.
    EXPECT_EQ(progress.size(), events.size() - 1);
    uint64_t previous = 0;
    for (const auto& p : progress) {
      // Starting from 0, this also means that no event reports zero bytes.
      EXPECT_GT(p.downloaded, previous);
      EXPECT_EQ(p.total, c.expected_total);
      // A catalogue size of 1000 ends at about 314,585 percent, and twice the real size ends at
      // 50. With no known total the percentage is 0, which avoids a division by zero.
      EXPECT_DOUBLE_EQ(p.percent, p.total ? double(p.downloaded) / double(p.total) * 100.0 : 0.0);
      previous = p.downloaded;
    }
    EXPECT_EQ(progress.back().downloaded, kModelSize);
    // The body arrives in large chunks, not in libcurl's 16 KiB pieces.
    EXPECT_LT(progress.size(), kModelSize / 16384 / 2);

    EXPECT_TRUE(asr_ready());
    // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes of binary
    // data.
    EXPECT_TRUE(read_file(asr_path()) == body);
    // The model's file is alone in the folder, so the temporary file has been renamed or removed.
    EXPECT_EQ(list_dir(asr_dir()), std::vector<std::string>{catalogue.asr.model_file});
  }
}

TEST_F(DownloadTest, TheRequestIsAPlainGet) {
  serve_asr_from(server.base_url() + "/file");
  RecordingChannel channel;
  ASSERT_TRUE(model_manager::download_model(catalogue.asr.model_id, channel));
  // The server records a request once it has answered it.
  ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // No User-Agent is sent, and the Accept header is the one libcurl adds by itself.
  EXPECT_EQ(requests[0].headers.count("User-Agent"), 0u);
  EXPECT_EQ(requests[0].headers.find("Accept")->second, "*/*");
}

TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFileAndNoProgress) {
  serve_asr_from(server.base_url() + "/empty");
  RecordingChannel channel;
  ASSERT_TRUE(model_manager::download_model(catalogue.asr.model_id, channel));
  // No bytes arrive, so there is nothing to report before the completion. An empty body is still a
  // success and gives a file.
  EXPECT_EQ(channel.events(), std::vector<DownloadEvent>{DownloadComplete{}});
  EXPECT_EQ(read_file(asr_path()), "");
}

TEST_F(DownloadTest, FailedDownloadsLeaveNoFileBehind) {
  struct Case {
    std::string url;
    // The exact texts include the status and its reason phrase. Other messages go on with details
    // such as byte counts or ports, so just their start is compared.
    std::string error;  // exact, or the start of libcurl's text
    bool exact;
  } cases[] = {
      {server.base_url() + "/missing", "Download failed: HTTP 404 Not Found", true},
      {server.base_url() + "/odd-status", "Download failed: HTTP 599 <unknown status code>", true},
      {server.base_url() + "/hop/11", "Maximum (10) redirects followed", true},
      {server.base_url() + "/short", "transfer closed with", false},
      {server.base_url() + "/to-file-scheme", "Protocol \"file\" not supported", false},
      {"file:///etc/hostname", "Protocol \"file\" not supported", false},
      {"not a url", "URL using bad/illegal format", false},
      {"http://127.0.0.1:1/model.bin", "Failed to connect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    serve_asr_from(c.url);
    RecordingChannel channel;
    auto result = model_manager::download_model(catalogue.asr.model_id, channel);
    ASSERT_FALSE(result);
    if (c.exact) {
      EXPECT_EQ(result.error().message, c.error);
    } else {
      // With a start position of 0, rfind can match at the very beginning alone, which makes this
      // a test for a prefix.
      EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u) << result.error().message;
    }
    // Some failures come after part of the body, so progress is allowed here, but a completion is
    // not.
    for (const auto& event : channel.events()) {
      EXPECT_TRUE(std::holds_alternative<DownloadProgress>(event));
    }
    EXPECT_FALSE(asr_ready());
    // The folder is created even for a download that fails; what must not stay is a file in it,
    // partial or temporary.
    EXPECT_TRUE(std::filesystem::is_directory(asr_dir()));
    EXPECT_EQ(list_dir(asr_dir()), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, AFailedDownloadKeepsTheModelThatWasThere) {
  std::filesystem::create_directories(asr_dir());
  // The /short route fails after a tenth of the model has arrived. The old file is still whole
  // then, so the new bytes cannot have been written over it; the later, complete download does
  // replace it.
  test_support::write_file(asr_path(), "the old model");
  serve_asr_from(server.base_url() + "/short");
  RecordingChannel channel;
  EXPECT_FALSE(model_manager::download_model(catalogue.asr.model_id, channel));
  EXPECT_EQ(read_file(asr_path()), "the old model");

  serve_asr_from(server.base_url() + "/file");
  ASSERT_TRUE(model_manager::download_model(catalogue.asr.model_id, channel));
  EXPECT_TRUE(read_file(asr_path()) == body);
}

TEST_F(DownloadTest, AStalledServerFailsAfterTheLowSpeedTime) {
  serve_asr_from(server.base_url() + "/stall");
  http::StreamLimits limits;
  // After its first 100 bytes the server sends nothing, so the speed drops below 1000 bytes per
  // second and stays there. One second of that is enough to give up, which keeps the test short.
  limits.low_speed_bytes_per_second = 1000;
  limits.low_speed_time = std::chrono::seconds(1);
  RecordingChannel channel;
  auto result = model_manager::download_model(catalogue.asr.model_id, channel, limits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("Operation too slow", 0), 0u) << result.error().message;
  EXPECT_EQ(list_dir(asr_dir()), std::vector<std::string>{});
}

// Through an HTTPS proxy, a host that never answers or does not speak TLS
// fails the download with the transport's error, never as a reply of the
// proxy's, and leaves no file.
TEST_F(DownloadTest, BehindAProxyAFailedTunnelFailsTheDownload) {
  test_support::BehindProxy network;
  http::StreamLimits limits;
  // Without a short limit, the host that never answers would hold the test for the default time.
  limits.connect_timeout = std::chrono::seconds(1);
  // The first port belongs to a host that stays silent, the second to the fixture's own server,
  // which speaks plain HTTP and so cannot complete a TLS handshake.
  for (int port : {network.silent.port(), server.port()}) {
    SCOPED_TRACE(port);
    serve_asr_from("https://127.0.0.1:" + std::to_string(port) + "/model.bin");
    RecordingChannel channel;
    auto result = model_manager::download_model(catalogue.asr.model_id, channel, limits);
    ASSERT_FALSE(result);
    // This prefix is used when a server's reply has an error status. Here it would mean that a
    // reply of the proxy had been taken for the model host's.
    EXPECT_FALSE(result.error().message.starts_with("Download failed: HTTP")) << result.error().message;
    EXPECT_TRUE(channel.events().empty());
    EXPECT_EQ(list_dir(asr_dir()), std::vector<std::string>{});
  }
  // One tunnel for each port, so both attempts really went through the proxy and did not connect
  // directly.
  EXPECT_EQ(network.proxy.tunnels(), 2);
}

// Quit ends the process without waiting for a download to unwind. What it
// leaves (a hidden temporary file, up to the model's size) carries the
// program's own temporary name for the model's file, which the next start
// that holds the data directory alone clears (app::remove_leftovers). A later
// download, of this model or another, removes nothing: the file could be
// another copy's download in the making.
TEST_F(DownloadTest, ADownloadCutShortByTheProcessEndLeavesAFileOfTheProgramsOwnTemporaryName) {
  // The speech model is the one cut short; the other model is served whole, for the later download
  // that must leave the first one's remains alone.
  serve_asr_from(server.base_url() + "/stall");
  catalogue.polish.url = server.base_url() + "/file";
  test_support::write_models_json(home.data_dir(), catalogue);
  // A child process that ends as Quit does, at its first piece of the model.
  struct QuitAtFirstChunk final : model_manager::ProgressChannel {
    // _Exit runs no destructors and no exit handlers, so nothing gets the chance to remove the
    // temporary file.
    void send(const DownloadEvent&) override { std::_Exit(0); }
  } quit;
  // The statement runs in a child process. Exit code 0 can come only from the channel; if the
  // download returned by itself, the child would end with 1 and the test would fail.
  EXPECT_EXIT((void)model_manager::download_model(catalogue.asr.model_id, quit); std::_Exit(1),
              testing::ExitedWithCode(0), "");
  auto left = list_dir(asr_dir());
  ASSERT_EQ(left.size(), 1u);
  // The temporary name must lead back to the model's file name, because that is how a later
  // clean-up recognises it as the program's own.
  EXPECT_EQ(file_io::temporary_name_target(left[0]), catalogue.asr.model_file) << left[0];

  RecordingChannel channel;
  ASSERT_TRUE(model_manager::download_model(catalogue.polish.model_id, channel));
  EXPECT_TRUE(model_manager::check_model_ready(catalogue.polish.model_id, catalogue.polish.model_file));
  // The same list as before: a successful download of the other model has not cleared this folder.
  EXPECT_EQ(list_dir(asr_dir()), left);
}

TEST_F(DownloadTest, AnUnknownModelTouchesNothing) {
  serve_asr_from(server.base_url() + "/file");
  RecordingChannel channel;
  auto result = model_manager::download_model("whisper-large", channel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Unknown model: whisper-large");
  // The id is checked before anything else happens, so there is neither a folder nor a request.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "models"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, ASecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns) {
  serve_asr_from(server.base_url() + "/gate");
  auto first_channel = std::make_shared<RecordingChannel>();
  std::promise<errors::Result<void>> first;
  // The callback refers to a promise on this stack, so the test waits for its result further down
  // before it returns.
  model_manager::start_download(catalogue.asr.model_id, first_channel,
                                [&](errors::Result<void> result) { first.set_value(result); });
  // Once the server has the request, the first download is certainly in progress; starting the
  // second any earlier would be a race.
  ASSERT_TRUE(eventually([&] { return gate_reached.load(); }));

  RecordingChannel second_channel;
  auto second = model_manager::download_model(catalogue.asr.model_id, second_channel);
  ASSERT_FALSE(second);
  // The refusal comes at once and without events, so the second caller does not wait for the first
  // or share its progress.
  EXPECT_EQ(second.error().message, "A download of whisper-large-v3-turbo is already running");
  EXPECT_TRUE(second_channel.events().empty());
  EXPECT_FALSE(asr_ready());

  // Opens the gate. The future then blocks until the first download reports its result, which the
  // refused attempt must not have disturbed.
  released = true;
  ASSERT_TRUE(first.get_future().get());
  EXPECT_TRUE(read_file(asr_path()) == body);
  EXPECT_EQ(first_channel->events().back(), DownloadEvent{DownloadComplete{}});

  // Once the first has ended, the model can be fetched again.
  EXPECT_TRUE(model_manager::download_model(catalogue.asr.model_id, second_channel));
}

TEST_F(DownloadTest, StartDownloadRunsOnItsOwnThreadAndSettlesOnce) {
  serve_asr_from(server.base_url() + "/file");
  auto channel = std::make_shared<RecordingChannel>();
  // Carries the id of the thread that ran the callback, and makes the test wait for it. A second
  // call would also fail here, since a promise can be set once.
  std::promise<std::thread::id> done_on;
  std::atomic<int> settled{0};
  model_manager::start_download(catalogue.asr.model_id, std::move(channel),
                                [&](errors::Result<void> result) {
                                  EXPECT_TRUE(result);
                                  ++settled;
                                  done_on.set_value(std::this_thread::get_id());
                                });
  // The callback does not run on the caller's thread, so code in it must not assume that it does.
  EXPECT_NE(done_on.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(settled, 1);
  EXPECT_TRUE(asr_ready());
}

TEST_F(DownloadTest, AFailingDoneCallbackIsLoggedAndEndsNothing) {
  serve_asr_from(server.base_url() + "/file");
  // The sink is called from the download's thread while the test reads the list, so both sides
  // take this lock. The sink is declared after the lock and the list and is therefore removed
  // before them.
  std::mutex mutex;
  std::vector<std::string> log;
  logging::ScopedSink sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    log.emplace_back(line);
  });
  std::atomic<bool> called{false};
  model_manager::start_download(catalogue.asr.model_id, std::make_shared<RecordingChannel>(),
                                [&](errors::Result<void>) {
                                  called = true;
                                  // Thrown on the download's thread. If it were not caught there,
                                  // it would end the whole process.
                                  throw std::runtime_error("the page has gone away");
                                });
  // The lock is taken for each look and given back during the pause, so the sink can add its line
  // in between.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !log.empty();
  }));
  EXPECT_TRUE(called);
  std::lock_guard lock(mutex);
  EXPECT_EQ(log, std::vector<std::string>{"[download] the result could not be delivered: the page has gone away"});
}

TEST_F(DownloadTest, AChannelThatFailsDoesNotStopTheDownload) {
  struct BrokenChannel final : model_manager::ProgressChannel {
    int attempts = 0;
    void send(const DownloadEvent&) override {
      // Counts before throwing, so failed deliveries are included.
      ++attempts;
      throw std::runtime_error("the page has gone away");
    }
  } channel;
  serve_asr_from(server.base_url() + "/file");
  ASSERT_TRUE(model_manager::download_model(catalogue.asr.model_id, channel));
  // At least one progress event and the completion: the channel is still called after it has
  // failed, and the model is stored all the same.
  EXPECT_GE(channel.attempts, 2);
  EXPECT_TRUE(asr_ready());
}

}  // namespace
