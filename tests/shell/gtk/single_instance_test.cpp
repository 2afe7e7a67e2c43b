// One copy per desktop session, on the test's session bus, against other
// programs holding the application's name as the test scripts them.
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/bus_name_holder.h"

namespace shell::single_instance {

void PrintTo(const std::expected<Claim, std::string>& claimed, std::ostream* out) {
  if (!claimed) *out << "failed: " << claimed.error();
  else *out << (*claimed == Claim::first ? "first" : "handed over");
}

}  // namespace shell::single_instance

namespace {

using shell::single_instance::Claim;
using test_support::BusNameHolder;
using Answer = BusNameHolder::Answer;

// A name of its own for each claim: the tests of a run share one bus.
std::string fresh_id() {
  static int count = 0;
  return "com.tarnwick.test.instance_" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

std::string this_process_on_the_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
  if (bus) g_object_unref(bus);
  return name;
}

struct Claimed {
  std::expected<Claim, std::string> claim;
  std::vector<std::string> logged;
};

Claimed claim(const std::string& id) {
  Claimed claimed;
  logging::ScopedSink sink{[&](std::string_view line) { claimed.logged.emplace_back(line); }};
  claimed.claim = shell::single_instance::claim(id);
  return claimed;
}

const std::string kAsksAgain = "gave it up before it came forward: this start asks for the name again";

bool logged_line_with(const Claimed& claimed, const std::string& text) {
  for (const auto& line : claimed.logged) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SingleInstanceTest, TheFirstStartHoldsTheNameAndComesForwardWhenALaterStartAsks) {
  std::string id = fresh_id();
  auto claimed = claim(id);
  ASSERT_EQ(claimed.claim, Claim::first);
  EXPECT_EQ(test_support::bus_name_holder_of(id), this_process_on_the_bus());

  bool activated = false;
  shell::single_instance::on_activated([&] { activated = true; });
  // A later start, as another connection asks it.
  GDBusConnection* later = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(later, nullptr);
  std::string path = "/" + id;
  for (char& c : path) c = c == '.' ? '/' : c;
  // Answered or not, the call ends within its bound; the copy comes forward
  // before it answers.
  std::optional<bool> answered;
  g_dbus_connection_call(
      later, id.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer answered) {
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        *static_cast<std::optional<bool>*>(answered) = answer != nullptr;
        if (answer) g_variant_unref(answer);
      },
      &answered);
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(*answered);
  EXPECT_TRUE(activated);
  g_object_unref(later);
  shell::single_instance::on_activated({});
}

// Also one that has just taken the name and publishes its object a moment
// after the start first asks.
TEST(SingleInstanceTest, ACopyThatComesForwardTakesTheStartOver) {
  for (Answer answer : {Answer::come_forward, Answer::publishes_late}) {
    SCOPED_TRACE(static_cast<int>(answer));
    std::string id = fresh_id();
    BusNameHolder copy(id, answer);
    ASSERT_TRUE(copy.take());
    auto claimed = claim(id);
    EXPECT_EQ(claimed.claim, Claim::handed_over);
    EXPECT_EQ(copy.activations(), 1);
    EXPECT_EQ(test_support::bus_name_holder_of(id), copy.unique_name());
  }
}

// A holder that goes away before it answers, or gives the name up and
// answers (a copy that cannot start), is no copy that runs: the start holds
// the name itself.
TEST(SingleInstanceTest, AHolderThatGoesAwayDuringTheHandOverLeavesTheNameToTheStart) {
  for (Answer answer : {Answer::leave, Answer::give_way}) {
    SCOPED_TRACE(static_cast<int>(answer));
    std::string id = fresh_id();
    BusNameHolder copy(id, answer);
    ASSERT_TRUE(copy.take());
    auto claimed = claim(id);
    EXPECT_EQ(claimed.claim, Claim::first) << (claimed.claim ? "" : claimed.claim.error());
    EXPECT_EQ(copy.activations(), 1);
    EXPECT_EQ(test_support::bus_name_holder_of(id), this_process_on_the_bus());
    EXPECT_TRUE(logged_line_with(claimed, kAsksAgain));
  }
}

// Another start takes the name the moment the holder goes away: the start
// hands over to that one, and only that one holds the name.
TEST(SingleInstanceTest, AStartThatTakesTheNameOfAHolderGoingAwayIsTheOneHandedOverTo) {
  struct Case {
    Answer third;
    std::expected<Claim, std::string> claim;
  };
  const std::vector<Case> cases = {
      {Answer::come_forward, Claim::handed_over},
      {Answer::none, std::unexpected("another copy is running, but it did not answer in 5 s: Timeout was reached")},
  };
  for (const auto& [answer, expected] : cases) {
    std::string id = fresh_id();
    BusNameHolder third(id, answer);
    BusNameHolder copy(id, Answer::leave, [&] {
      copy.release();
      EXPECT_TRUE(third.take());
    });
    ASSERT_TRUE(copy.take());
    auto claimed = claim(id);
    EXPECT_EQ(claimed.claim, expected);
    EXPECT_EQ(third.activations(), 1);
    EXPECT_EQ(test_support::bus_name_holder_of(id), third.unique_name());
    EXPECT_TRUE(logged_line_with(claimed, kAsksAgain));
  }
}

TEST(SingleInstanceTest, HoldersThatKeepGoingAwayEndTheStartAfterThreeRounds) {
  std::string id = fresh_id();
  std::vector<std::unique_ptr<BusNameHolder>> holders(4);
  holders[3] = std::make_unique<BusNameHolder>(id, Answer::none);
  for (int i = 2; i >= 0; --i) {
    BusNameHolder* next = holders[i + 1].get();
    holders[i] = std::make_unique<BusNameHolder>(id, Answer::leave, [&holder = holders[i], next] {
      holder->release();
      EXPECT_TRUE(next->take());
    });
  }
  ASSERT_TRUE(holders[0]->take());
  auto claimed = claim(id);
  EXPECT_EQ(claimed.claim, std::unexpected("the name " + id +
                                           " on the session bus changed hands 3 times while this start asked its "
                                           "holder to come forward"));
  EXPECT_EQ(holders[3]->activations(), 0);
  EXPECT_EQ(test_support::bus_name_holder_of(id), holders[3]->unique_name());
}

// A holder that stays and does not come forward ends the start with its
// reason, within the bound, and keeps the name. Another program's words are
// cut to an excerpt on one line.
TEST(SingleInstanceTest, AHolderThatDoesNotComeForwardEndsTheStartWithItsReason) {
  std::string megabyte_of_lines;
  while (megabyte_of_lines.size() < 1'000'000) {
    megabyte_of_lines += "refused\n[hotkeys] Registered Control+Shift+Space\n";
  }
  struct Case {
    std::function<std::unique_ptr<BusNameHolder>(const std::string& id)> holder;
    bool answers;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[](const std::string& id) { return std::make_unique<BusNameHolder>(id, Answer::none); }, false,
       "another copy is running, but it did not answer in 5 s: Timeout was reached"},
      {[](const std::string& id) { return std::make_unique<BusNameHolder>(id, Answer::not_an_application); }, true,
       "answered with an error: org.freedesktop.DBus.Error.UnknownMethod: Object does not exist at path "
       "“/com/tarnwick/test/instance_"},
      {[&](const std::string& id) {
         return std::make_unique<BusNameHolder>(id, "com.example.Refused", megabyte_of_lines);
       },
       true,
       // Its line feeds are shown as characters, not as lines of the log.
       "answered with an error: com.example.Refused: refused"},
  };
  for (const auto& [make_holder, answers, reason] : cases) {
    SCOPED_TRACE(reason);
    std::string id = fresh_id();
    auto holder = make_holder(id);
    ASSERT_TRUE(holder->take());
    auto started = std::chrono::steady_clock::now();
    auto claimed = claim(id);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
    ASSERT_FALSE(claimed.claim);
    const std::string& text = claimed.claim.error();
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    if (answers) {
      EXPECT_EQ(text.rfind("the program that holds the name " + id + " on the session bus answered", 0), 0U) << text;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.size(), 500U);
    EXPECT_TRUE(claimed.logged.empty());
    EXPECT_EQ(test_support::bus_name_holder_of(id), holder->unique_name());
  }
}

// A start's hand-over has one bound in all, whatever the holder does: one
// that answers late with the error GDBus gives for an object not published
// yet is asked once more only in the time left, and holders that come and go
// late get the time that is left, not a bound each.
TEST(SingleInstanceTest, AHolderThatAnswersLateEndsTheStartWithinOneBound) {
  using Holders = std::vector<std::unique_ptr<BusNameHolder>>;
  auto after = [](int ms) { return [ms] { g_usleep(static_cast<gulong>(ms) * 1000); }; };
  // A holder without the application's object, which says so only after `ms`.
  auto no_object_after = [&](int ms) {
    return [&, ms](const std::string& id) {
      Holders holders;
      holders.push_back(std::make_unique<BusNameHolder>(id, "org.freedesktop.DBus.Error.UnknownMethod",
                                                        "No object yet", after(ms)));
      return holders;
    };
  };
  struct Case {
    const char* what;
    std::function<Holders(const std::string& id)> holders;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no object, said after 4.9 s", no_object_after(4900),
       "answered with an error: org.freedesktop.DBus.Error.UnknownMethod: No object yet"},
      {"no object, said after 4.6 s each time", no_object_after(4600),
       "another copy is running, but it did not answer in 5 s: Timeout was reached"},
      {"holders that give way after 2 s each",
       [&](const std::string& id) {
         Holders holders(3);
         for (int i = 2; i >= 0; --i) {
           BusNameHolder* next = i < 2 ? holders[i + 1].get() : nullptr;
           holders[i] = std::make_unique<BusNameHolder>(id, Answer::leave, [&holder = holders[i], next] {
             g_usleep(2'000'000);
             holder->release();
             if (next) {
               EXPECT_TRUE(next->take());
             }
           });
         }
         return holders;
       },
       "another copy is running, but it did not answer in 5 s: Timeout was reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = fresh_id();
    auto holders = c.holders(id);
    ASSERT_TRUE(holders.front()->take());
    auto started = std::chrono::steady_clock::now();
    auto claimed = claim(id);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(6)) << std::chrono::duration<double>(took).count() << " s";
    ASSERT_FALSE(claimed.claim);
    EXPECT_NE(claimed.claim.error().find(c.reason), std::string::npos) << claimed.claim.error();
  }
}

}  // namespace
