#include "updater/linux/running_releases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace updater {
namespace {

namespace fs = std::filesystem;

// What the kernel appends to the program file of a process once the file is removed.
constexpr std::string_view kDeleted = " (deleted)";

bool is_process_id(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::set<std::string> releases_in_use(const Installation& installation) {
  std::set<std::string> in_use;
  std::error_code error;
  // /proc names programs by their real path.
  const fs::path versions = fs::canonical(installation.versions_dir(), error);
  if (error) return in_use;
  const std::string prefix = versions.string() + "/";
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    if (!is_process_id(process.path().filename().string())) continue;
    struct stat owner {};
    if (::stat(process.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
    std::error_code unreadable;
    std::string program = fs::read_symlink(process.path() / "exe", unreadable).string();
    if (unreadable) continue;  // a kernel thread, or a process that just ended
    if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
    if (!program.starts_with(prefix)) continue;
    std::string_view inside = std::string_view(program).substr(prefix.size());
    in_use.emplace(inside.substr(0, inside.find('/')));
  }
  return in_use;
}

}  // namespace updater
