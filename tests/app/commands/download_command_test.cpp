/*
 * Tests the download_model command from the page's call to its reply, against a loopback server
 * that serves a 500,000-byte body. The fixture points the catalogue's asr entry at that server and
 * writes it to the data directory before a test calls anything. Calling invoke() queues a task,
 * and the work happens once run_tasks() runs it. Channel messages and the reply go into one log,
 * so a test can check their order as well as their content.
 */
#include <gtest/gtest.h>

#include <thread>

#include "command_harness.h"
#include "store/config.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/models_catalogue.h"

namespace {

using nlohmann::json;

// download_model runs as a task of its own: its progress goes to the page's
// channel, in order, and the reply comes last.
class DownloadCommandTest : public testing::Test, public app_test::CommandHarness {
 protected:
  // Two different halves, so that a file put together in the wrong order differs from the body
  // even when its length is right. Declared before the server, whose handler reads it, so it also
  // outlives the server.
  const std::string body = std::string(250'000, 'w') + std::string(250'000, 'm');
  test_support::LoopbackServer server{[this](httplib::Server& routes) {
    routes.Get("/model", [this](const httplib::Request&, httplib::Response& res) {
      auto pieces = [this](size_t offset, httplib::DataSink& sink) {
        // Offsets run 0, 100,000 and so on to 400,000; there 400,000 + 100,000 equals the body's
        // size and done() ends the response.
        size_t piece = std::min<size_t>(100'000, body.size() - offset);
        sink.write(body.data() + offset, piece);
        if (offset + piece == body.size()) sink.done();
        return true;
      };
      res.set_chunked_content_provider("application/octet-stream", pieces);
    });
  }};
  config::ModelsConfig catalogue = config::default_models_config();

  std::mutex mutex;
  std::vector<std::string> log;  // channel messages and the reply, in the order they came
  // Locked because run_tasks() may run on another thread than the test's; the tests read the log
  // without the lock, once the tasks are over.
  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }

  DownloadCommandTest() {
    catalogue.asr.url = server.base_url() + "/model";
    catalogue.asr.size_bytes = body.size();
    test_support::write_models_json(home.data_dir(), catalogue);
    // The transport's channels, as this test spells them: {"channel": <id>}.
    open_channel = [this](const json& value) -> std::shared_ptr<shell::Channel> {
      // A null channel is how a value is turned down: the 5 in the argument cases ends here and
      // becomes "expected a progress channel".
      if (!value.is_object() || !value.contains("channel")) return nullptr;
      return std::make_shared<shell::Channel>([this](json message) { note("message " + message.dump()); });
    };
    on_settle = [this](bool ok, const json& value) { note((ok ? "resolve " : "reject ") + value.dump()); };
  }

  json args(const std::string& model_id) { return {{"modelId", model_id}, {"onProgress", {{"channel", 1}}}}; }
};

TEST_F(DownloadCommandTest, ProgressArrivesInOrderBeforeTheReply) {
  bool dispatched = false;
  auto answer = invoke("download_model", args(catalogue.asr.model_id), &dispatched);
  EXPECT_TRUE(dispatched);
  EXPECT_FALSE(answer->settled) << "the download runs in its own task";
  ASSERT_EQ(tasks.size(), 1u);
  // Runs the task on a thread other than the one that made the call; the join makes the log
  // complete before it is read.
  std::thread worker([this] { run_tasks(); });
  worker.join();

  ASSERT_TRUE(answer->settled);
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  // At least one Progress, then Complete, then the reply.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back(), "resolve null");
  EXPECT_EQ(log[log.size() - 2], R"(message {"event":"Complete"})");
  uint64_t previous = 0;
  // Written as i + 2 < size, not i < size - 2, which would wrap round for an unsigned size below
  // 2. The last two entries were checked above.
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    ASSERT_TRUE(log[i].starts_with("message ")) << log[i];
    // 8 is the length of "message ", the prefix note() was given.
    json progress = json::parse(log[i].substr(8));
    EXPECT_EQ(progress.at("event"), "Progress");
    uint64_t downloaded = progress.at("data").at("downloaded");
    // Strictly greater, starting from 0: a repeated count or a first report of 0 bytes fails.
    EXPECT_GT(downloaded, previous);
    EXPECT_EQ(progress.at("data").at("total"), body.size());
    previous = downloaded;
  }
  EXPECT_EQ(previous, body.size());
  auto file = home.data_dir() / "models" / catalogue.asr.model_id / catalogue.asr.model_file;
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both half-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(test_support::read_file(file) == body);
}

TEST_F(DownloadCommandTest, ArgumentErrorsAndFailuresComeFromTheTask) {
  struct Case {
    json args;
    std::string rejection;  // the whole bare text, or the AppError's message
    bool app_error;
  } cases[] = {
      {{{"onProgress", {{"channel", 1}}}},
       "invalid argument `modelId` of command `download_model`: "
       "command download_model is missing the required key modelId",
       false},
      {{{"modelId", catalogue.asr.model_id}},
       "invalid argument `onProgress` of command `download_model`: "
       "command download_model is missing the required key onProgress",
       false},
      {{{"modelId", catalogue.asr.model_id}, {"onProgress", 5}},
       "invalid argument `onProgress` of command `download_model`: "
       "expected a progress channel, got an integer",
       false},
      {args("nope"), "Unknown model: nope", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The cases share one fixture, so an earlier reply would spoil the count below.
    log.clear();
    auto answer = invoke("download_model", c.args);
    // Even a missing argument is reported by the task, not during the call.
    EXPECT_FALSE(answer->settled);
    run_tasks();
    ASSERT_TRUE(answer->settled);
    EXPECT_FALSE(answer->ok);
    // An argument error is a bare JSON string, an AppError an object with a message key.
    json expected = c.app_error ? json{{"message", c.rejection}} : json(c.rejection);
    EXPECT_EQ(answer->value, expected);
    EXPECT_EQ(log.size(), 1u) << "no progress, only the reply";
  }
}

TEST_F(DownloadCommandTest, AChannelThatCannotTakeAMessageDoesNotStopTheDownload) {
  // Replaces the fixture's channel with one that throws on each message; the model must still end
  // up Ready.
  open_channel = [](const json&) {
    return std::make_shared<shell::Channel>([](json) { throw std::runtime_error("page gone"); });
  };
  auto answer = invoke("download_model", args(catalogue.asr.model_id));
  run_tasks();
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(model_manager::get_model_status(catalogue.asr.model_id), model_manager::ModelStatus::Ready);
}

TEST_F(DownloadCommandTest, ATaskThatCannotStartOrNeverRunsStillAnswers) {
  app::CommandContext failing{state, app_shell, desktop,
                              [](std::function<void()>) { throw std::runtime_error("no threads left"); }};
  auto refused = invoke("download_model", args(catalogue.asr.model_id), nullptr, &failing);
  // No run_tasks() here: the spawner's exception has to become the reply before invoke() returns.
  ASSERT_TRUE(refused->settled_on_return);
  EXPECT_EQ(refused->value, "command download_model failed: no threads left");

  // This spawner discards the task without running it, so the reply has to settle as the task is
  // destroyed.
  app::CommandContext dropping{state, app_shell, desktop, [](std::function<void()>) {}};
  auto dropped = invoke("download_model", args(catalogue.asr.model_id), nullptr, &dropping);
  ASSERT_TRUE(dropped->settled);
  EXPECT_FALSE(dropped->ok);
  EXPECT_EQ(dropped->value, std::string(shell::Reply::kDropped));
}

}  // namespace
