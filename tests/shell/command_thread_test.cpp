// The command thread as a quit finds it: the command that runs goes on, the
// calls still waiting are handed over in their order and never run here,
// and a call that comes later is dropped.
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

TEST(CommandThread, AQuitTakesTheWaitingCallsAndNoneStartsAfterIt) {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> busy_started, release;
  std::promise<bool> late_answer;
  {
    shell::CommandThread commands([&](shell::Invocation&& invocation) {
      {
        std::lock_guard lock(mutex);
        ran.push_back(invocation.command);
      }
      if (invocation.command == "load_asr_model") {
        busy_started.set_value();
        release.get_future().wait();
      }
      invocation.reply.resolve(nullptr);
    });
    commands.post(call("load_asr_model"));
    busy_started.get_future().wait();
    for (const char* name : {"save_history", "get_history", "set_setting"}) commands.post(call(name));

    shell::CommandsAtQuit left = commands.stop();
    EXPECT_EQ(left.running, "load_asr_model");
    std::vector<std::string> waiting;
    for (const auto& invocation : left.waiting) waiting.push_back(invocation.command);
    EXPECT_EQ(waiting, (std::vector<std::string>{"save_history", "get_history", "set_setting"}));

    commands.post(call("get_settings", [&](bool ok) { late_answer.set_value(ok); }));
    EXPECT_TRUE(commands.stop().waiting.empty());
    release.set_value();
    EXPECT_FALSE(late_answer.get_future().get()) << "a call after the quit is rejected as dropped";
  }  // joins the thread
  EXPECT_EQ(ran, std::vector<std::string>{"load_asr_model"});
}

// A restart that does not happen hands back what its quit did not carry out:
// those calls run first, in their order, then the calls that come after.
TEST(CommandThread, RunsTheCallsHandedBackFirstWhenItRunsAgain) {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> busy_started, release;
  std::promise<void> last_ran;
  {
    shell::CommandThread commands([&](shell::Invocation&& invocation) {
      {
        std::lock_guard lock(mutex);
        ran.push_back(invocation.command);
      }
      if (invocation.command == "retry_history") {
        busy_started.set_value();
        release.get_future().wait();
      }
      if (invocation.command == "get_settings") last_ran.set_value();
      invocation.reply.resolve(nullptr);
    });
    commands.post(call("retry_history"));
    busy_started.get_future().wait();
    for (const char* name : {"save_history", "get_history", "list_audio_devices"}) commands.post(call(name));

    shell::CommandsAtQuit left = commands.stop();
    left.waiting.erase(left.waiting.begin());  // stored by the quit
    commands.resume(std::move(left.waiting));
    commands.post(call("get_settings"));
    release.set_value();
    EXPECT_EQ(last_ran.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"retry_history", "get_history", "list_audio_devices", "get_settings"}));
}

}  // namespace
