#include "support/release_package.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/files.h"
#include "support/temp_home.h"
#include "updater/linux/installer.h"

namespace test_support {

PackageFiles release_files(std::string_view version, std::string_view platform) {
  return {
      {"release.json", fmt::format(R"({{"name":"tarnwick","version":"{}","platform":"{}"}})", version, platform)},
      {"bin/tarnwick", fmt::format("#!/bin/sh\necho tarnwick {}\n", version)},
      {"share/icons/tarnwick.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
}

std::string make_package(const PackageFiles& files) {
  auto dir = make_temp_dir("tarnwick-package-");
  for (const auto& [name, contents] : files) {
    auto file = dir / "tree" / name;
    std::filesystem::create_directories(file.parent_path());
    write_file(file, contents);
    if (name.starts_with("bin/")) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
    }
  }
  auto command = fmt::format("tar -czf '{}' -C '{}' .", (dir / "package.tar.gz").string(), (dir / "tree").string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed");
  std::string package = read_file(dir / "package.tar.gz");
  std::filesystem::remove_all(dir);
  return package;
}

file_io::UniqueFd open_bytes(std::string_view bytes) {
  file_io::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
  if (!fd || file_io::write_all(fd.get(), bytes)) throw std::runtime_error("memfd failed");
  return fd;
}

std::string run_program(const std::filesystem::path& program) {
  FILE* pipe = ::popen(fmt::format("'{}'", program.string()).c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[256];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

TestInstallation::TestInstallation(std::string_view version)
    : installation_(make_temp_dir("tarnwick-prefix-")) {
  auto package = open_bytes(make_package(release_files(version)));
  if (!updater::install_package(installation_, package.get())) throw std::runtime_error("install failed");
}

TestInstallation::~TestInstallation() {
  std::error_code ignored;
  std::filesystem::remove_all(installation_.prefix(), ignored);
}

std::filesystem::path TestInstallation::current_target() const {
  return std::filesystem::read_symlink(installation_.current_link());
}

std::string TestInstallation::run_current() const {
  return run_program(updater::Installation::program_in(installation_.current_link()));
}

std::vector<std::string> TestInstallation::releases() const {
  return list_dir(installation_.versions_dir());
}

}  // namespace test_support
