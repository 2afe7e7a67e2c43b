// Runs one test of the running test program again in a fresh process, for
// what must start clean (environment read once, a process that replaces or
// ends itself). The test knows it is the child by in_child_test().
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The exit status of `Suite.Name` run alone in a child with these variables
// added to the environment; -1 when it did not exit normally.
int run_test_in_child(const std::string& test_name,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

// True in the process that run_test_in_child started.
bool in_child_test();

}  // namespace test_support
