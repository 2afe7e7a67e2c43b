/*
 * Reruns the current executable under a GoogleTest filter with a changed environment, waits for it
 * to end, and sets a marker variable by which the child recognises itself.
 */
#include "support/child_test.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace test_support {
namespace {
constexpr const char* kMarker = "TARNWICK_CHILD_TEST";
}  // namespace

int run_test_in_child(const std::string& test_name,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    bool replaced = false;
    // The "=" keeps names whole: an override of HOME drops "HOME=/root" but keeps "HOMEPAGE=x".
    for (const auto& [name, value] : environment) replaced |= variable.starts_with(name + "=");
    if (!replaced) variables.push_back(variable);
  }
  variables.push_back(std::string(kMarker) + "=1");
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Taken only once the list is complete: a vector that grows moves its strings and could leave
  // these pointers dangling.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string filter = "--gtest_filter=" + test_name;
  std::string program = "/proc/self/exe";
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool in_child_test() { return std::getenv(kMarker) != nullptr; }

}  // namespace test_support
