// The answer to one page invocation. It settles the page's promise exactly
// once, from whichever thread finishes the command; a reply dropped without an
// answer rejects, so no promise is ever left pending.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace shell {

class Reply {
 public:
  // Carries the outcome to the page: ok with the resolved value, or not ok
  // with the rejection value. Called at most once, on any thread.
  using Settle = std::function<void(bool ok, nlohmann::ordered_json value)>;

  // The rejection of a reply dropped unanswered.
  static constexpr std::string_view kDropped = "the command ended without an answer";

  explicit Reply(Settle settle);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // The first settlement wins; later ones are ignored.
  void resolve(nlohmann::ordered_json value);
  void reject(nlohmann::ordered_json value);

  bool settled() const;

 private:
  struct Shared;
  void settle(bool ok, nlohmann::ordered_json value);
  std::unique_ptr<Shared> shared_;
};

}  // namespace shell
