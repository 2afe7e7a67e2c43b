// Threads that nothing waits for: a dictation session, a paste-last press.
#pragma once

#include <functional>

namespace threads {

// Runs a body on a thread of its own that nothing waits for.
using Spawn = std::function<void(std::function<void()> body)>;

// A detached thread; the process ends with "failed to spawn thread" when the
// system cannot make one.
void spawn_detached(std::function<void()> body);

}  // namespace threads
