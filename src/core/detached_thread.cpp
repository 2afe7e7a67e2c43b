/*
 * Moves the body into a new thread and detaches it, so callers get neither a handle nor an error.
 */
#include "core/detached_thread.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace threads {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    logging::line("failed to spawn thread");
    std::abort();
  }
}

}  // namespace threads
