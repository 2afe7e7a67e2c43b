/*
 * Delivers one outcome per reply through the stored callback. Resolving, rejecting, destroying and
 * overwriting an unanswered reply all pass through `settle`, whose atomic flag lets one of them
 * win. A moved-from reply has no shared state and counts as settled.
 */
#include "shell/reply.h"

#include <atomic>
#include <utility>

namespace shell {

struct Reply::Shared {
  Settle settle;
  std::atomic<bool> done{false};
};

Reply::Reply(Settle settle) : shared_(std::make_unique<Shared>()) { shared_->settle = std::move(settle); }

Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (shared_ && !shared_->done) settle(false, std::string(kDropped));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Reply::~Reply() {
  if (shared_ && !shared_->done) settle(false, std::string(kDropped));
}

void Reply::resolve(nlohmann::ordered_json value) { settle(true, std::move(value)); }
void Reply::reject(nlohmann::ordered_json value) { settle(false, std::move(value)); }

bool Reply::settled() const { return !shared_ || shared_->done; }

void Reply::settle(bool ok, nlohmann::ordered_json value) {
  // The exchange tests and sets in one step, so of two threads answering together just one goes
  // on.
  if (!shared_ || shared_->done.exchange(true)) return;
  if (shared_->settle) shared_->settle(ok, std::move(value));
}

}  // namespace shell
