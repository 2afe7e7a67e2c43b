// Marks guarded state poisoned, as a holder that failed inside it would.
#pragma once

#include <stdexcept>

#include "core/guarded.h"

namespace test_support {

template <class T>
void poison(guarded::Guarded<T>& guarded) {
  try {
    auto held = guarded.lock_ignoring_poison();
    throw std::runtime_error("a holder failed inside");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace test_support
