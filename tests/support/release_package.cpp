/*
 * Builds releases in memory and installs them. make_package turns a map of files into ordered tar
 * entries, make_archive writes these with libarchive into a string, open_bytes puts the string
 * behind a descriptor, and the updater's install_package reads from that. TestInstallation runs
 * this chain for each release in its constructor and deletes the prefix in its destructor.
 * make_archive takes entries as given, so a test can also hand it links, devices and names that
 * make_package would not produce.
 */
#include "support/release_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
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

PackageFiles running_release_files(std::string_view version, std::string_view build) {
  auto files = release_files(version);
  // Replaces the script, because /proc shows a running script as its interpreter and not as
  // bin/tarnwick.
  files["bin/tarnwick"] = read_file("/usr/bin/sleep");
  files["share/build"] = std::string(build);
  return files;
}

std::string make_archive(const std::vector<ArchiveEntry>& entries) {
  // Declared before the writer so that it outlives it: when a check throws, freeing the writer may
  // still flush output into this string.
  std::string bytes;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  auto check = [&](int status) {
    // Warnings pass; only statuses below ARCHIVE_WARN, the failed and fatal ones, throw.
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer.get()));
  };
  check(archive_write_add_filter_gzip(writer.get()));
  check(archive_write_set_format_pax_restricted(writer.get()));
  // Like tar and gzip: the compressed stream is not padded to a block.
  check(archive_write_set_bytes_in_last_block(writer.get(), 1));
  auto append = [](archive*, void* into, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  check(archive_write_open(writer.get(), &bytes, nullptr, append, nullptr));
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_uid(entry.get(), item.owner);
    archive_entry_set_gid(entry.get(), item.owner);
    mode_t type = AE_IFREG;
    switch (item.kind) {
      case ArchiveEntry::Kind::file:
        // A tar header states the size ahead of the data, so it must be set before the header is
        // written. The other kinds carry no data.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.contents.size()));
        break;
      case ArchiveEntry::Kind::directory:
        type = AE_IFDIR;
        break;
      case ArchiveEntry::Kind::symlink:
        type = AE_IFLNK;
        archive_entry_set_symlink(entry.get(), item.contents.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // The type stays that of a regular file; the target set here is what makes the entry a
        // hard link.
        archive_entry_set_hardlink(entry.get(), item.contents.c_str());
        break;
      case ArchiveEntry::Kind::character_device:
        type = AE_IFCHR;
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case ArchiveEntry::Kind::fifo:
        type = AE_IFIFO;
        break;
    }
    // The mask keeps permission, setuid, setgid and sticky bits but no type bits, so 04755 passes
    // whole while the type comes from `kind` alone.
    archive_entry_set_mode(entry.get(), type | (item.mode & 07777));
    check(archive_write_header(writer.get(), entry.get()));
    if (item.kind == ArchiveEntry::Kind::file && !item.contents.empty()) {
      // archive_write_data returns a byte count or a negative error, so the result is mapped to a
      // status before the check.
      check(static_cast<int>(archive_write_data(writer.get(), item.contents.data(), item.contents.size()) < 0
                                 ? ARCHIVE_FATAL
                                 : ARCHIVE_OK));
    }
  }
  // Closing writes the end of the tar and of the gzip stream, so `bytes` is complete only after
  // this. Done explicitly because the deleter would discard the status.
  check(archive_write_close(writer.get()));
  return bytes;
}

std::string make_package(const PackageFiles& files) {
  std::vector<ArchiveEntry> entries{{.name = "./", .kind = ArchiveEntry::Kind::directory, .mode = 0755}};
  // The set drops repeats and sorts a parent before its children, as "share" is a prefix of
  // "share/icons".
  std::set<std::string> directories;
  for (const auto& [name, contents] : files) {
    // For "share/icons/tarnwick.svg" this adds "share/icons", then "share", and stops at the empty
    // path. Names must be relative: the parent of "/" is "/" again.
    for (auto dir = std::filesystem::path(name).parent_path(); !dir.empty(); dir = dir.parent_path()) {
      directories.insert(dir.string());
    }
  }
  for (const auto& dir : directories) {
    entries.push_back({.name = "./" + dir + "/", .kind = ArchiveEntry::Kind::directory, .mode = 0755});
  }
  for (const auto& [name, contents] : files) {
    entries.push_back({.name = "./" + name, .contents = contents, .mode = name.starts_with("bin/") ? 0750u : 0644u});
  }
  return make_archive(entries);
}

file_io::UniqueFd open_bytes(std::string_view bytes) {
  file_io::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
  // write_all's result tests true on failure. Nothing rewinds the descriptor here, so a reader
  // should not count on offset zero.
  if (!fd || file_io::write_all(fd.get(), bytes)) throw std::runtime_error("memfd failed");
  return fd;
}

std::string run_program(const std::filesystem::path& program) {
  // The quotes keep a path with spaces in one piece; the path itself must hold no single quote.
  // Only standard output is captured, and the exit status is not looked at.
  FILE* pipe = ::popen(fmt::format("'{}'", program.string()).c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[256];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

TestInstallation::TestInstallation(std::string_view version)
    : TestInstallation(std::vector<PackageFiles>{release_files(version)}) {}

TestInstallation::TestInstallation(const std::vector<PackageFiles>& releases)
    : installation_(make_temp_dir("tarnwick-prefix-")) {
  for (const auto& files : releases) {
    auto package = open_bytes(make_package(files));
    if (auto installed = updater::install_package(installation_, package.get()); !installed) {
      throw std::runtime_error(installed.error().message);
    }
  }
}

TestInstallation::~TestInstallation() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(installation_.prefix(), ignored);
}

std::filesystem::path TestInstallation::current_target() const {
  // Reads one link without resolving it, so a relative target comes back as written.
  return std::filesystem::read_symlink(installation_.current_link());
}

void TestInstallation::write_current(const std::filesystem::path& target) const {
  const auto written = installation_.root() / "current-by-hand";
  std::filesystem::create_symlink(target, written);
  // The rename replaces the link itself, not what it points to, and `current` is missing at no
  // moment. It also frees the temporary name for the next call.
  std::filesystem::rename(written, installation_.current_link());
}

std::string TestInstallation::run_current() const {
  return run_program(updater::Installation::program_in(installation_.current_link()));
}

std::vector<std::string> TestInstallation::releases() const {
  return list_dir(installation_.versions_dir());
}

}  // namespace test_support
