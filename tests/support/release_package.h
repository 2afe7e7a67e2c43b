// Release packages as scripts/package makes them (a gzip tar with
// release.json and bin/tarnwick at its top), built in a test, also with what
// no genuine package holds, and the installations they go into.
#pragma once

#include <sys/types.h>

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

// A release whose bin/tarnwick is a real program that runs until killed
// (a copy of sleep(1)), so that /proc shows it as the program of a process;
// `build` tells builds of one version apart.
PackageFiles running_release_files(std::string_view version, std::string_view build = "1");

// One entry of a package, as a test writes it into the tar.
struct ArchiveEntry {
  enum class Kind { file, directory, symlink, hardlink, character_device, fifo };
  std::string name;  // as written: "./bin/tarnwick", "/etc/x", "../x"
  Kind kind = Kind::file;
  std::string contents = {};  // a file's bytes, or a link's target
  mode_t mode = 0644;         // permission and special bits
  uid_t owner = 0;
};

// The gzip tar of exactly these entries, in this order: no tar program is
// run (nothing of TAR_OPTIONS reaches it).
std::string make_archive(const std::vector<ArchiveEntry>& entries);

// The gzip tar of the files, each directory listed before what it holds, as
// scripts/package writes it ("./", "./bin/", "./bin/tarnwick", ...).
std::string make_package(const PackageFiles& files);

// An open descriptor over the bytes (a file in memory).
file_io::UniqueFd open_bytes(std::string_view bytes);

// What the program prints when run.
std::string run_program(const std::filesystem::path& program);

// An installation under a fresh prefix, with these releases installed in
// order (the last one current); removed afterwards.
class TestInstallation {
 public:
  explicit TestInstallation(std::string_view version);
  explicit TestInstallation(const std::vector<PackageFiles>& releases);
  ~TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  const updater::Installation& installation() const { return installation_; }
  // Where `current` points ("versions/1.0.21").
  std::filesystem::path current_target() const;
  // Points `current` at `target`, written as given (as a user's `ln -sfn` would), in one step.
  void write_current(const std::filesystem::path& target) const;
  // What the current release's program prints: "tarnwick 1.0.21\n".
  std::string run_current() const;
  // The release directories, sorted.
  std::vector<std::string> releases() const;

 private:
  updater::Installation installation_;
};

}  // namespace test_support
