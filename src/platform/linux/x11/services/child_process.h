// Programs started from the main loop without waiting for them: a fixed
// argument list (no shell), and the child reaped by the main loop when it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace x11 {

// Starts argv[0] (a path) with the arguments. False when it could not be
// started. `on_exit`, if given, is called on the main loop with the wait
// status once the child has ended and been reaped.
bool launch_detached(const std::vector<std::string>& argv,
                     std::function<void(int wait_status)> on_exit = {});

}  // namespace x11
