// Release packages as scripts/package makes them (a gzip tar with
// release.json and bin/tarnwick at its top), built in a test, and the
// installations they go into.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "updater/linux/installation.h"

namespace test_support {

// Path in the package to contents; files under bin/ are executable.
using PackageFiles = std::map<std::string, std::string>;

// A release of this version: its release.json, a bin/tarnwick script that
// prints "tarnwick <version>", and an icon.
PackageFiles release_files(std::string_view version, std::string_view platform = "linux-x86_64");

// The gzip tar of the files.
std::string make_package(const PackageFiles& files);

// An open descriptor over the bytes (a file in memory).
file_io::UniqueFd open_bytes(std::string_view bytes);

// What the program prints when run.
std::string run_program(const std::filesystem::path& program);

// An installation under a fresh prefix, with one version installed and
// current; removed afterwards.
class TestInstallation {
 public:
  explicit TestInstallation(std::string_view version);
  ~TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  const updater::Installation& installation() const { return installation_; }
  // Where `current` points ("versions/1.0.21").
  std::filesystem::path current_target() const;
  // What the current release's program prints: "tarnwick 1.0.21\n".
  std::string run_current() const;
  // The release directories, sorted.
  std::vector<std::string> releases() const;

 private:
  updater::Installation installation_;
};

}  // namespace test_support
