// Installs a release package made by scripts/package under a prefix, with
// its launcher and menu entry: what scripts/install runs. The package comes
// from this machine's own build, so it carries no signature to check. It is
// the user's own choice of version, so it may also be older than the one
// installed (an update never is). A relative prefix is taken from the
// current folder.
//
//   install_release --prefix <dir> <package.tar.gz>
#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/file_io.h"
#include "updater/linux/desktop_entry.h"
#include "updater/linux/installer.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "--prefix") {
    fmt::print(stderr, "usage: {} --prefix <dir> <package.tar.gz>\n", argv[0]);
    return 2;
  }
  std::error_code error;
  auto prefix = std::filesystem::absolute(argv[2], error);
  if (error) {
    fmt::print(stderr, "cannot find {}: {}\n", argv[2], errors::from_os(error).message);
    return 1;
  }
  updater::Installation installation(prefix.lexically_normal());
  file_io::UniqueFd package(::open(argv[3], O_RDONLY | O_CLOEXEC));
  if (!package) {
    fmt::print(stderr, "cannot open {}: {}\n", argv[3], errors::from_errno(errno).message);
    return 1;
  }
  auto release = updater::install_package(installation, package.get(), {.allow_older = true});
  if (!release) {
    fmt::print(stderr, "{}\n", release.error().message);
    return 1;
  }
  if (auto integrated = updater::write_launcher_and_menu_entry(installation); !integrated) {
    fmt::print(stderr, "Tarnwick {} is installed, but its launcher or menu entry is not: {}\n",
               release->version, integrated.error().message);
    return 1;
  }
  fmt::print("Installed Tarnwick {} in {}\nLauncher: {}\nMenu entry: {}\n", release->version,
             installation.version_dir(release->directory).string(), installation.launcher().string(),
             installation.desktop_entry().string());
  if (release->unconfirmed) fmt::print(stderr, "{}\n", *release->unconfirmed);
  return 0;
}
