// The command thread as a quit finds it: the command that runs goes on, the
// calls still waiting are handed over in their order and never run here,
// and a call that comes later is dropped; after a restart that did not
// happen, it runs again.
#include "shell/threads/command_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

shell::Invocation call(std::string command, std::function<void(bool ok)> answered = {}) {
  return {std::move(command), nlohmann::json::object(), "settings",
          shell::Reply([answered = std::move(answered)](bool ok, nlohmann::ordered_json) {
            if (answered) answered(ok);
          }),
          {}};
}

// The commands the thread runs, noted in order; `busy` keeps it until let go.
class Noted {
 public:
  explicit Noted(std::string busy) : busy_(std::move(busy)) {}

  shell::CommandThread::Run runner() {
    return [this](shell::Invocation&& invocation) {
      {
        std::lock_guard lock(mutex_);
        ran_.push_back(invocation.command);
      }
      if (invocation.command == busy_) {
        busy_started_.set_value();
        released_.wait();
      }
      invocation.reply.resolve(nullptr);
    };
  }
  // Posts the busy command, and once it runs, the calls that wait behind it.
  void keep_busy(shell::CommandThread& commands, std::initializer_list<const char*> waiting) {
    commands.post(call(busy_));
    busy_started_.get_future().wait();
    for (const char* name : waiting) commands.post(call(name));
  }
  void let_go() { release_.set_value(); }
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  std::string busy_;
  std::mutex mutex_;
  std::vector<std::string> ran_;
  std::promise<void> busy_started_, release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST(CommandThread, AQuitTakesTheWaitingCallsAndNoneStartsAfterIt) {
  Noted noted("delete_history");
  std::promise<bool> late_answer;
  {
    shell::CommandThread commands(noted.runner());
    noted.keep_busy(commands, {"save_history", "get_history", "set_setting"});

    shell::CommandsAtQuit left = commands.stop();
    EXPECT_EQ(left.running, "delete_history");
    std::vector<std::string> waiting;
    for (const auto& invocation : left.waiting) waiting.push_back(invocation.command);
    EXPECT_EQ(waiting, (std::vector<std::string>{"save_history", "get_history", "set_setting"}));

    commands.post(call("get_settings", [&](bool ok) { late_answer.set_value(ok); }));
    EXPECT_TRUE(commands.stop().waiting.empty());
    noted.let_go();
    EXPECT_FALSE(late_answer.get_future().get()) << "a call after the quit is rejected as dropped";
  }  // joins the thread
  EXPECT_EQ(noted.ran(), std::vector<std::string>{"delete_history"});
}

// A restart that does not happen hands back what its quit did not carry out:
// those calls run first, in their order, then the calls that come after.
TEST(CommandThread, RunsTheCallsHandedBackFirstWhenItRunsAgain) {
  Noted noted("clear_history");
  std::promise<void> last_answered;
  {
    shell::CommandThread commands(noted.runner());
    noted.keep_busy(commands, {"save_history", "get_history", "list_audio_devices"});

    shell::CommandsAtQuit left = commands.stop();
    left.waiting.erase(left.waiting.begin());  // stored by the quit
    commands.resume(std::move(left.waiting));
    commands.post(call("get_settings", [&](bool) { last_answered.set_value(); }));
    noted.let_go();
    EXPECT_EQ(last_answered.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(noted.ran(),
            (std::vector<std::string>{"clear_history", "get_history", "list_audio_devices", "get_settings"}));
}

}  // namespace
