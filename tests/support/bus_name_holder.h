// Another program that holds a name on the session bus, for the tests of one
// copy per session: on a connection and a thread of its own, it answers the
// Activate that a later start sends to the application's object as the test
// tells it (a copy that comes forward, one that is stopped, killed or gives
// way meanwhile, or a program that is not an application at all).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace test_support {

class BusNameHolder {
 public:
  enum class Answer {
    // Answers, as a copy that runs.
    come_forward,
    // Answers with a D-Bus error.
    error,
    // Never answers, as a stopped copy.
    none,
    // Leaves the bus without an answer, as a copy killed meanwhile.
    leave,
    // Gives the name up, then answers, as a copy that cannot start.
    give_way,
    // Publishes no object: GDBus itself answers every call with UnknownMethod.
    not_an_application,
    // Publishes its object only once GDBus has answered a first call
    // without it, then comes forward: a copy that has just taken the name.
    publishes_late,
  };

  // Connects to the session bus; the name is taken with take(). `first`
  // runs on the holder's thread when Activate comes, before it answers.
  BusNameHolder(std::string name, Answer answer, std::function<void()> first = {});
  // One that answers Activate with the D-Bus error `error_name` and `message`
  // (after `first`, as above).
  BusNameHolder(std::string name, std::string error_name, std::string message, std::function<void()> first = {});
  ~BusNameHolder();
  BusNameHolder(const BusNameHolder&) = delete;
  BusNameHolder& operator=(const BusNameHolder&) = delete;

  // Asks the bus for the name (without queueing): true when it holds it now.
  bool take();
  // Gives the name up.
  void release();
  // Its connection's own name on the bus (":1.42").
  std::string unique_name() const;
  // The Activate calls that reached it.
  int activations() const;

 private:
  BusNameHolder(std::string name, Answer answer, std::function<void()> first, std::string error_name,
                std::string message);
  struct State;
  std::unique_ptr<State> state_;
};

// The connection that holds `name` on the session bus now, or "" for none.
std::string bus_name_holder_of(const std::string& name);

}  // namespace test_support
