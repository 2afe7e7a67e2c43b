/*
 * Runs a test again in a child process that gives up root's rights. run_unprivileged_in_child
 * makes a directory, hands it to the unprivileged user and passes its path in an environment
 * variable; became_unprivileged finds the variable in the child and switches user.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/child_test.h"
#include "support/temp_home.h"

namespace test_support {
namespace {

constexpr const char* kTemporaryFolderVariable = "TARNWICK_TEST_UNPRIVILEGED_TMPDIR";

void check(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

}  // namespace

bool became_unprivileged() {
  const char* tmpdir = std::getenv(kTemporaryFolderVariable);
  if (!tmpdir || !in_child_test()) return false;
  ::setenv("TMPDIR", tmpdir, 1);
  // Groups and group id go first, since after setuid the process may no longer change them.
  check(::setgroups(0, nullptr) == 0, "setgroups");
  check(::setgid(kUnprivileged) == 0, "setgid");
  check(::setuid(kUnprivileged) == 0, "setuid");
  ::prctl(PR_SET_DUMPABLE, 1);  // the leak check at exit inspects this process
  check(::geteuid() == kUnprivileged, "becoming nobody");
  return true;
}

int run_unprivileged_in_child(const std::string& test_name) {
  const std::filesystem::path tmpdir = make_temp_dir("tarnwick-unprivileged-");
  // mkdtemp creates the directory for its owner alone, so the child could not use it while root
  // owns it.
  check(::chown(tmpdir.c_str(), kUnprivileged, kUnprivileged) == 0, "chown");
  int status = run_test_in_child(test_name, {{kTemporaryFolderVariable, tmpdir.string()}});
  std::error_code ignored;
  std::filesystem::remove_all(tmpdir, ignored);
  return status;
}

}  // namespace test_support
