// For what root's rights would hide (a file that may not be written, a mode
// or owner that only root can give): a test runs a second time, in a child,
// as the unprivileged user nobody. CI runs as root.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

inline constexpr uid_t kUnprivileged = 65534;  // nobody

// In the child that run_unprivileged_in_child started: gives up root's rights
// for nobody's (no other groups, a temporary folder of nobody's own as
// TMPDIR) and answers true; throws when it cannot. Anywhere else it answers
// false and changes nothing.
bool became_unprivileged();

// As root: the exit status of the test `test_name` run again in a child that
// becomes nobody; the child's temporary folder goes afterwards.
int run_unprivileged_in_child(const std::string& test_name);

}  // namespace test_support
