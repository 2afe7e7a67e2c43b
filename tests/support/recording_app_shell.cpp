/*
 * Checks labels against the fixed window set, which needs no lock because it is const, and logs
 * under the mutex; an unknown window returns false, unlogged.
 */
#include "support/recording_app_shell.h"

namespace test_support {

bool RecordingAppShell::show_and_focus_window(std::string_view label) {
  bool exists = windows_.contains(std::string(label));
  std::lock_guard lock(mutex_);
  if (exists) requests_.push_back("show and focus " + std::string(label));
  return exists;
}

void RecordingAppShell::activate_app() {
  std::lock_guard lock(mutex_);
  requests_.push_back("activate");
}

std::vector<std::string> RecordingAppShell::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace test_support
