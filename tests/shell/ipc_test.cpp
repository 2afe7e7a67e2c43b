// The transport apart from the webview: the own-origin rule, calls and
// envelopes, the routing of a call, events to the pages that listen, and the
// order in which channel messages and replies from other threads reach a page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/ipc/command_router.h"
#include "shell/ipc/event_bus.h"
#include "shell/ipc/page_endpoint.h"
#include "shell/ipc/protocol.h"
#include "shell/plugins/event_plugin.h"
#include "shell/threads/task_queue.h"
#include "shell/threads/thread_pool.h"

namespace {

using nlohmann::json;

// The host must match to its end, not merely as a prefix: localhost.evil and localhost@evil both
// begin with the text of the own origin and are still refused, as is the same host with a port. In
// the accepted cases localhost is followed by a slash or by the end of the text.
TEST(Origin, OnlyOurSchemeAndHostAreOurs) {
  struct Case {
    const char* uri;
    bool own;
  };
  for (auto [uri, own] : {
           Case{"tarnwick-app://localhost/index.html", true},
           Case{"tarnwick-app://localhost", true},
           Case{"tarnwick-app://localhost/?x#y", true},
           Case{"tarnwick-app://localhost.evil/index.html", false},
           Case{"tarnwick-app://localhost@evil/index.html", false},
           Case{"tarnwick-app://localhost:80/index.html", false},
           Case{"tarnwick-app://other/index.html", false},
           Case{"tarnwick://localhost/index.html", false},
           Case{"http://localhost/index.html", false},
           Case{"about:blank", false},
           Case{"", false},
       }) {
    EXPECT_EQ(shell::ipc::is_own_origin(uri), own) << uri;
  }
}

TEST(Origin, AssetKeysDropQueryAndFragment) {
  // The key is the path with its leading slash, cut before the query and the fragment.
  EXPECT_EQ(shell::ipc::asset_key("tarnwick-app://localhost/assets/a.js?v=1#top"), "/assets/a.js");
  EXPECT_EQ(shell::ipc::asset_key("tarnwick-app://localhost/recorder.html#x"), "/recorder.html");
  // An origin without a path counts as the root, so the key is a slash and not an empty text.
  EXPECT_EQ(shell::ipc::asset_key("tarnwick-app://localhost"), "/");
  // A foreign URI yields no key at all, so the path of another host cannot be looked up as an
  // asset of the application.
  EXPECT_EQ(shell::ipc::asset_key("tarnwick-app://other/index.html"), std::nullopt);
  EXPECT_EQ(shell::ipc::page_uri("recorder.html"), shell::ipc::page_uri("/recorder.html"));
}

TEST(Calls, AreObjectsWithANameAndObjectArguments) {
  auto call = shell::ipc::parse_call(R"({"cmd":"get_history","args":{"limit":5}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "get_history");
  EXPECT_EQ(call->args, json({{"limit", 5}}));
  // Absent arguments become an empty object, so a handler can read args as an object without first
  // asking whether the page sent one.
  EXPECT_EQ(shell::ipc::parse_call(R"({"cmd":"get_settings"})")->args, json::object());
  // The last text is refused because its outer brace is never closed. A lone surrogate by itself
  // does not stop a call from parsing; it is recorded in lone_surrogate_keys instead.
  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"cmd":3})", R"({"cmd":"x","args":{"t":"\ud800"})"}) {
    EXPECT_EQ(shell::ipc::parse_call(bad).error(), "the message is not a command call") << bad;
  }
  // The command name was readable here, so the error can name it, unlike the general text above.
  EXPECT_EQ(shell::ipc::parse_call(R"({"cmd":"x","args":[1]})").error(), "the arguments of x are not an object");
  // Arguments nested past the limit are refused as they are read, whatever their size.
  for (int levels : {100, 20'000, 100'000}) {
    // The message object and args are two levels already, so 100 brackets make 102, past the limit
    // of 64. A parser that recursed once per level could run out of stack on the larger counts;
    // here they must end in the same plain error.
    auto text = R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + std::string(levels, '[') +
                std::string(levels, ']') + "}}";
    EXPECT_EQ(shell::ipc::parse_call(text).error(), "the message nests deeper than 64 levels") << levels;
  }
  EXPECT_TRUE(shell::ipc::parse_call(R"({"cmd":"x","args":{"p":[[[[[[[[[[1]]]]]]]]]]}})"));
  // Far above any real call: refused before it is read.
  std::string huge = R"({"cmd":"set_setting","args":{"key":"k","value":")" + std::string(16'000'000, 'x') + R"("}})";
  // The limit is 4 * 1024 * 1024 = 4194304 bytes and covers the whole message, so the size
  // reported is that of the full text and not of the value inside it.
  EXPECT_EQ(shell::ipc::parse_call(huge).error(),
            "the message is too long: " + std::to_string(huge.size()) + " bytes, a call may have 4194304");
  // 4,000,000 characters plus the short frame around them stay below 4194304, so a large but
  // permitted value still parses.
  EXPECT_TRUE(shell::ipc::parse_call(R"({"cmd":"x","args":{"v":")" + std::string(4'000'000, 'x') + R"("}})"));
}

// The parser lists the top-level argument keys under which an unpaired surrogate was found at
// whatever depth: one inside d.e is reported as d. This has to happen while the escapes are read,
// because afterwards the text only holds replacement characters.
TEST(Calls, CarryTheirTokenAndTheKeysThatHoldAnUnpairedSurrogate) {
  auto signed_call = shell::ipc::parse_call(R"({"cmd":"get_settings","args":{},"token":"abc"})");
  EXPECT_EQ(signed_call->token, "abc");
  // A token that is not a string reads as an empty one. The call still parses and fails later,
  // when its caller is judged.
  EXPECT_EQ(shell::ipc::parse_call(R"({"cmd":"get_settings","token":7})")->token, "");
  using Keys = std::vector<std::string>;
  struct Case {
    const char* message;
    // The lists are compared exactly, so their order matters. In the third case the broken key
    // comes first in the message but last in the list: it has become U+FFFD, whose first byte 0xEF
    // sorts after the n of "nested key".
    Keys keys;
  } cases[] = {
      {R"({"cmd":"x","args":{"a":"\ud800","b":"fine","c":["\udc00"],"d":{"e":"x\udbffy"}}})", {"a", "c", "d"}},
      {R"({"cmd":"x","args":{"high then text":"\ud83dA","low then high":"\ude00\ud83d"}})",
       {"high then text", "low then high"}},
      {R"({"cmd":"x","args":{"\ud800":1,"nested key":{"\udfff":2}}})", {"nested key", "\xef\xbf\xbd"}},
      // Escaped backslashes, and a surrogate pair, are text.
      {R"({"cmd":"x","args":{"pair":"\ud83d\ude00","b":"\\ud800","ok":"\u00e9"},"token":"t"})", {}},
  };
  for (const auto& c : cases) {
    auto call = shell::ipc::parse_call(c.message);
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(call->lone_surrogate_keys, c.keys) << c.message;
  }
  auto pair = shell::ipc::parse_call(R"({"cmd":"x","args":{"pair":"\ud83d\ude00","b":"\\ud800"}})");
  EXPECT_EQ(pair->args["pair"], "\U0001F600");
  EXPECT_EQ(pair->args["b"], "\\ud800");
  EXPECT_NE(shell::ipc::new_token(), shell::ipc::new_token());
  EXPECT_EQ(shell::ipc::new_token().size(), 32u);
}

TEST(Calls, OnlyTheWindowsOwnTopDocumentSignsItsCalls) {
  // Posted tasks run at once and pushes are discarded, because only the token and the document's
  // origin matter here.
  shell::PageEndpoint endpoint("settings", {.post = [](auto task) { task(); }, .send_push = [](auto&) {}});
  ASSERT_EQ(endpoint.token().size(), 32u);
  auto call = [&](std::string token) {
    return shell::ipc::Call{.command = "set_setting", .args = json::object(), .token = std::move(token)};
  };
  endpoint.new_document("tarnwick-app://localhost/index.html");
  // own_origin needs both halves: a token equal to the endpoint's and a current document of the
  // own origin. The calls below break one half at a time.
  EXPECT_TRUE(endpoint.caller_of(call(endpoint.token())).own_origin);
  EXPECT_FALSE(endpoint.caller_of(call("")).own_origin);
  EXPECT_FALSE(endpoint.caller_of(call(endpoint.token() + "0")).own_origin);
  // A token from another endpoint has the right form but belongs to a different window, so it does
  // not sign for this one.
  EXPECT_FALSE(endpoint.caller_of(call(shell::PageEndpoint("recorder", {}).token())).own_origin);
  endpoint.new_document("http://127.0.0.1:8000/page");
  // The token is the right one, but the window now shows a foreign document, so the call no longer
  // counts as the application's own.
  EXPECT_FALSE(endpoint.caller_of(call(endpoint.token())).own_origin);
  // The page's address is reported even for a caller that is refused.
  EXPECT_EQ(endpoint.caller_of(call(endpoint.token())).page_uri, "http://127.0.0.1:8000/page");
}

TEST(Calls, PluginKeysSplitAtTheFirstBar) {
  auto split = shell::ipc::split_plugin_key("plugin:clipboard-manager|read_text");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->plugin, "clipboard-manager");
  EXPECT_EQ(split->command, "read_text");
  // Later bars stay in the command, so plugin:a|b|c is command b|c of plugin a. A key without a
  // bar, or with the prefix in another case, is no plugin key.
  auto first_bar = shell::ipc::split_plugin_key("plugin:a|b|c");
  ASSERT_TRUE(first_bar);
  EXPECT_EQ(first_bar->plugin, "a");
  EXPECT_EQ(first_bar->command, "b|c");
  EXPECT_FALSE(shell::ipc::split_plugin_key("plugin:window"));
  EXPECT_FALSE(shell::ipc::split_plugin_key("get_settings"));
  EXPECT_FALSE(shell::ipc::split_plugin_key("Plugin:window|hide"));
}

TEST(Calls, ChannelsTravelAsAMarkerObject) {
  // A channel is an object whose single key is the marker with a number as its value. One more
  // key, a number in quotes or a bare number makes it ordinary data.
  EXPECT_EQ(shell::ipc::channel_id(json::parse(R"({"__tarnwickChannel":7})")), 7u);
  EXPECT_EQ(shell::ipc::channel_id(json::parse(R"({"__tarnwickChannel":7,"x":1})")), std::nullopt);
  EXPECT_EQ(shell::ipc::channel_id(json::parse(R"({"__tarnwickChannel":"7"})")), std::nullopt);
  EXPECT_EQ(shell::ipc::channel_id(json(7)), std::nullopt);
}

TEST(Pushes, AreJsonEvenForHostileText) {
  // Transcripts are outside text: quotes, script tags, line separators and
  // broken UTF-8 must arrive as data.
  std::string hostile = "\"</script><script>alert(1)</script>\u2028\\ \xff";
  auto text = shell::ipc::push_text(3, shell::ipc::event_push("asr:result", {{"text", hostile}}));
  auto parsed = json::parse(text);
  EXPECT_EQ(parsed["seq"], 3);
  EXPECT_EQ(parsed["kind"], "event");
  // Only the first ten bytes, the quote and the closing script tag, are compared, because the
  // invalid byte at the end cannot survive the trip unchanged.
  EXPECT_EQ(parsed["payload"]["text"].get<std::string>().substr(0, 10), hostile.substr(0, 10));
  auto envelope = json::parse(shell::ipc::envelope(false, {{"message", hostile}}, 2));
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["seq"], 2);
  EXPECT_EQ(envelope["value"]["message"].get<std::string>().substr(0, 10), hostile.substr(0, 10));
}

// --- routing -----------------------------------------------------------------

struct Answer {
  // Tells a call that nobody answered from one that was rejected, since ok is false in both.
  bool settled = false;
  bool ok = false;
  json value;
};

// The reply writes through a reference, so the Answer must outlive the Invocation: even an
// unanswered reply calls back when it is destroyed.
shell::Invocation invocation(std::string command, Answer& answer, json args = json::object()) {
  return {std::move(command), std::move(args), "settings", shell::Reply([&answer](bool ok, json value) {
            answer = {true, ok, std::move(value)};
          }),
          {}};
}

// Covers the ways a plugin call can end: an answer, a false return for an unknown command, a
// standard exception, and a thrown value that is no exception object.
class EchoPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool invoke(std::string_view command, shell::Invocation& call) override {
    if (command == "throw") throw std::runtime_error("plugin broke");
    // An int does not derive from std::exception, so only a catch-all handler can turn it into a
    // rejection.
    if (command == "panic") throw 42;
    // Returning false leaves the reply untouched, so the router can answer that the command was
    // not found.
    if (command != "say") return false;
    call.reply.resolve(call.args);
    return true;
  }
};

// The handlers capture this and the router keeps a pointer to plugins, so an object of this type
// must stay where it was built. Both application handlers answer at once with a text of their own,
// which shows the test which path a call took.
struct Router {
  shell::PluginRegistry plugins;
  std::vector<std::string> queued;
  std::vector<std::string> ran_now;
  shell::CommandRouter router{{
      .plugin_access = [](std::string_view key, const shell::Caller& caller) -> std::expected<void, std::string> {
        // Grants only the echo plugin, and only to the settings window on its own origin. No
        // window plugin is registered, yet its call is answered with the text below, so access is
        // decided before the plugin is looked up.
        if (caller.own_origin && caller.window_label == "settings" && key.starts_with("plugin:echo|")) return {};
        return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
      },
      .plugins = &plugins,
      .queue_application_command =
          [this](shell::Invocation&& call) {
            queued.push_back(call.command);
            call.reply.resolve("queued");
          },
      .runs_on_main_loop = [](std::string_view command) { return command == "simulate_paste"; },
      .run_application_command_now =
          [this](shell::Invocation&& call) {
            ran_now.push_back(call.command);
            call.reply.resolve("ran now");
          },
  }};
  Router() { plugins.add(std::make_unique<EchoPlugin>()); }
};

TEST(Router, SendsEachCallWhereItBelongsAndAnswersEveryOne) {
  struct Case {
    const char* command;
    bool own_origin;
    bool ok;
    json value;
  };
  const Case cases[] = {
      {"get_settings", true, true, "queued"},
      // The paste waits for no command on the command thread.
      {"simulate_paste", true, true, "ran now"},
      {"simulate_paste", false, false, "Command simulate_paste not allowed: the page is not one of the application's own"},
      {"plugin:echo|say", true, true, json::object()},
      {"plugin:echo|shout", true, false, "command plugin:echo|shout not found"},
      {"plugin:echo|throw", true, false, "command plugin:echo|throw failed: plugin broke"},
      {"plugin:echo|panic", true, false, "command plugin:echo|panic failed: unknown exception"},
      {"plugin:window|set_title", true, false, "Command plugin:window|set_title not allowed by ACL"},
      {"get_settings", false, false, "Command get_settings not allowed: the page is not one of the application's own"},
      {"plugin:echo|say", false, false, "Command plugin:echo|say not allowed by ACL"},
      // A name of the page's is shown as an excerpt: it cannot make a second log line.
      {"get\n[hotkeys] Registered", false, false,
       "Command get\\u{000A}[hotkeys] Registered not allowed: the page is not one of the application's own"},
  };
  for (const auto& c : cases) {
    Router router;
    Answer answer;
    // Nothing in this fixture uses another thread, so the answer is complete as soon as route
    // returns.
    router.router.route(invocation(c.command, answer), {"settings", "tarnwick-app://localhost/index.html", c.own_origin});
    EXPECT_TRUE(answer.settled) << c.command;
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.value, c.value) << c.command;
  }
}

TEST(Router, RefusesAPluginCallWhoseArgumentHoldsAnUnpairedSurrogate) {
  Router router;
  Answer answer;
  // The payload already holds the replacement character, as it would after parsing, so the text
  // alone no longer shows that a surrogate was lost.
  auto call = invocation("plugin:echo|say", answer, {{"event", "x"}, {"payload", "\xef\xbf\xbd"}});
  // Set by hand because this call did not come from parse_call. The caller is permitted and the
  // command exists, so this list is the sole ground for the refusal.
  call.lone_surrogate_keys = {"payload"};
  router.router.route(std::move(call), {"settings", "tarnwick-app://localhost/index.html", true});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid argument `payload` of command `plugin:echo|say`: the text holds a UTF-16 surrogate without its "
            "pair, which is no Unicode character");
}

TEST(ApplicationCommands, UnknownNamesAndExceptionsRejectWithABareText) {
  Answer unknown, thrown, dropped;
  // A handler that returns false did not know the name, and the caller is told so in a plain
  // string rather than an error object.
  shell::run_application_command([](shell::Invocation&&) { return false; }, invocation("get_nothing", unknown));
  EXPECT_EQ(unknown.value, "command get_nothing not found");

  shell::run_application_command([](shell::Invocation&&) -> bool { throw std::runtime_error("disk on fire"); },
                                 invocation("get_settings", thrown));
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "command get_settings failed: disk on fire");

  Answer forged;
  shell::run_application_command([](shell::Invocation&&) -> bool { throw std::runtime_error("a\nb\u202E"); },
                                 invocation("get\u202E" + std::string(300, 'x'), forged));
  EXPECT_EQ(forged.value, "command get\\u{202E}" + std::string(199 - 11, 'x') + "… failed: a\\u{000A}b\\u{202E}");

  // A handler that took the reply and then failed: the reply still answers.
  shell::run_application_command(
      [](shell::Invocation&& call) -> bool {
        // The local takes the reply out of the caller's reach and is destroyed as the exception
        // unwinds. A reply dropped without an answer rejects, so the page is not left waiting.
        shell::Invocation taken = std::move(call);
        throw 42;
      },
      invocation("get_settings", dropped));
  EXPECT_TRUE(dropped.settled);
  EXPECT_FALSE(dropped.ok);
}

// --- events ------------------------------------------------------------------

TEST(Events, ReachOnlyThePagesThatListenAndStopWithTheirPage) {
  std::vector<std::pair<std::string, json>> delivered;
  shell::EventBus bus([&](std::string_view label, const nlohmann::ordered_json& push) {
    // Parsing the dump back into plain json lets the expectations ignore the order of the keys.
    delivered.emplace_back(label, json::parse(push.dump()));
  });
  shell::EventPlugin plugin(bus);
  auto call = [&](const char* label, std::string command, json args) {
    Answer answer;
    auto call = invocation("plugin:event|" + command, answer, std::move(args));
    call.window_label = label;
    // True means that the plugin knows the command, not that the call succeeded: bad arguments
    // also return true and are rejected through the reply.
    EXPECT_TRUE(plugin.invoke(command, call));
    return answer;
  };
  auto first = call("recorder", "listen", {{"event", "hotkey:start"}});
  call("recorder", "listen", {{"event", "hotkey:start"}});
  call("settings", "listen", {{"event", "navigate:tab"}});
  ASSERT_TRUE(first.ok);

  bus.emit("hotkey:start", nullptr);         // recorder once, though it listens twice
  bus.emit_to("recorder", "navigate:tab", "history");  // recorder does not listen to it
  call("settings", "emit_to", {{"target", "settings"}, {"event", "navigate:tab"}, {"payload", "about"}});
  // Three events were sent, but only two had a listener at the page they were aimed at.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].first, "recorder");
  EXPECT_EQ(delivered[0].second, json({{"kind", "event"}, {"event", "hotkey:start"}, {"payload", nullptr}}));
  EXPECT_EQ(delivered[1].first, "settings");
  EXPECT_EQ(delivered[1].second["payload"], "about");

  // Drops both of the recorder's registrations at once, so no unlisten call is needed when a page
  // goes away.
  bus.forget_page("recorder");
  bus.emit("hotkey:start", nullptr);
  EXPECT_EQ(delivered.size(), 2u);

  EXPECT_EQ(call("settings", "listen", json::object()).value,
            "invalid argument `event` of command `plugin:event|listen`: expected a non-empty string");
  EXPECT_FALSE(call("settings", "unlisten", {{"eventId", "x"}}).ok);
}

// --- order at one page ---------------------------------------------------------

struct FakePage {
  // Replies and channel messages from other threads are posted here and reach received only in
  // drain, on the test's own thread. That is why received needs no lock.
  shell::TaskQueue main;  // drained by the test as the main loop would
  std::vector<json> received;
  shell::PageEndpoint endpoint{"settings",
                               {.post = [this](std::function<void()> task) { main.post(std::move(task)); },
                                .send_push = [this](const std::string& text) { received.push_back(json::parse(text)); }}};
  FakePage() { endpoint.new_document("tarnwick-app://localhost/index.html"); }

  shell::Invocation call(std::string command, json args = json::object()) {
    // Envelopes go into the same list as the pushes, so an index in received is the order of
    // arrival across both kinds.
    return endpoint.invocation({std::move(command), std::move(args)}, [this](const std::string& envelope) {
      received.push_back(json::parse(envelope));
    });
  }
};

TEST(PageOrder, ChannelMessagesFromAnotherThreadArriveBeforeTheReply) {
  FakePage page;
  auto call = page.call("download_model", {{"onProgress", {{"__tarnwickChannel", 4}}}});
  {
    shell::ThreadPool worker("workers", 1);
    // The shared pointer lets the task be copied without copying the call it owns.
    worker.post([call = std::make_shared<shell::Invocation>(std::move(call))] {
      auto channel = call->open_channel(call->args["onProgress"]);
      for (int i = 0; i < 3; ++i) channel->send({{"event", "Progress"}, {"data", i}});
      call->reply.resolve(nullptr);
    });
  }
  // The pool was destroyed at the end of the block above, which joins its thread, so the three
  // messages and the reply are all queued by now.
  page.main.drain();
  ASSERT_EQ(page.received.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(page.received[i]["seq"], i + 1);
    EXPECT_EQ(page.received[i]["kind"], "channel");
    EXPECT_EQ(page.received[i]["id"], 4);
    EXPECT_EQ(page.received[i]["message"]["data"], i);
  }
  // The reply takes no number of its own: its seq is 3, that of the last push sent before it, so a
  // page can tell which messages belong ahead of the reply.
  EXPECT_EQ(page.received[3], json({{"ok", true}, {"value", nullptr}, {"seq", 3}}));
}

TEST(PageOrder, RepliesFromManyThreadsSettleOnceAndChannelsOfAnOldDocumentGoNowhere) {
  FakePage page;
  std::vector<std::shared_ptr<shell::Invocation>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::make_shared<shell::Invocation>(page.call("get_settings")));
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&calls, t] {
        // Four threads answer eight calls, 32 attempts in all, yet only eight envelopes may come
        // out.
        for (auto& call : calls) call->reply.resolve(t);  // each call: only the first answer counts
      });
    }
    for (auto& thread : threads) thread.join();
  }
  page.main.drain();
  EXPECT_EQ(page.received.size(), 8u);

  auto old = page.call("download_model");
  auto channel = old.open_channel(json{{"__tarnwickChannel", 1}});
  page.endpoint.new_document("tarnwick-app://localhost/index.html");
  // The channel was opened under the previous document, so the message is dropped and the new page
  // does not receive it, although its address is the same.
  channel->send("stale");
  page.main.drain();
  EXPECT_EQ(page.received.size(), 8u);
  // An argument that is no channel marker yields a null pointer, which a handler has to check
  // before sending.
  EXPECT_EQ(old.open_channel(json("not a channel")), nullptr);
}

}  // namespace
