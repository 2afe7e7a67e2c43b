#include "updater/linux/release_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/unicode_text.h"

namespace updater {
namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Components = std::vector<std::string>;

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;

std::unexpected<errors::AppError> unreadable(std::string_view reason) {
  return errors::fail(fmt::format("the package could not be unpacked ({})", reason));
}

// The package's gzip stream, inflated here as libarchive reads the tar in it.
// It must be whole: a stream cut short, with a wrong checksum, or followed by
// anything but zeros is refused, also when the tar inside ends before.
class GzipStream {
 public:
  explicit GzipStream(int fd) : fd_(fd), input_(64 * 1024), output_(64 * 1024) {
    // 16 + the largest window: a gzip header and trailer, whose checksum inflate checks.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) error_ = "out of memory";
  }
  ~GzipStream() { inflateEnd(&stream_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // libarchive's read callback: the next inflated bytes, 0 at the end, -1 on error.
  static la_ssize_t read(archive* reader, void* self, const void** buffer) {
    auto* stream = static_cast<GzipStream*>(self);
    *buffer = stream->output_.data();
    la_ssize_t got = stream->next();
    if (got < 0) archive_set_error(reader, EINVAL, "%s", stream->error_.c_str());
    return got;
  }

  // After the tar's end: the rest of the stream is inflated (a tar is padded
  // with zeros after its end) and must end with the file.
  errors::Result<void> finish() {
    uint64_t after_end = 0;
    while (true) {
      la_ssize_t got = next();
      if (got < 0) return unreadable(error_);
      if (got == 0) break;
      after_end += static_cast<uint64_t>(got);
      if (after_end > kMaxAfterEnd) return unreadable("data after the end of the tar");
    }
    // Zeros may pad the file to a block size, as gzip itself allows.
    auto all_zero = [](const unsigned char* bytes, size_t size) {
      return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
    };
    if (!all_zero(stream_.next_in, stream_.avail_in)) return unreadable("data after the end of the gzip stream");
    while (true) {
      ssize_t got = ::read(fd_, input_.data(), input_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return unreadable(errors::from_errno(errno).message);
      if (got == 0) return {};
      if (!all_zero(input_.data(), static_cast<size_t>(got))) {
        return unreadable("data after the end of the gzip stream");
      }
    }
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr uint64_t kMaxAfterEnd = 1024 * 1024;

  la_ssize_t next() {
    if (!error_.empty()) return -1;
    while (!ended_) {
      if (stream_.avail_in == 0) {
        ssize_t got = ::read(fd_, input_.data(), input_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errors::from_errno(errno).message);
        if (got == 0) return fail("the gzip stream is cut short");
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(got);
      }
      stream_.next_out = output_.data();
      stream_.avail_out = static_cast<uInt>(output_.size());
      int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return fail(stream_.msg ? fmt::format("not a gzip stream: {}", stream_.msg) : "not a gzip stream");
      }
      size_t produced = output_.size() - stream_.avail_out;
      if (produced > 0) return static_cast<la_ssize_t>(produced);
    }
    return 0;
  }

  la_ssize_t fail(std::string reason) {
    error_ = std::move(reason);
    return -1;
  }

  int fd_;
  z_stream stream_{};
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  bool ended_ = false;
  std::string error_;
};

std::unexpected<errors::AppError> unreadable(archive* reader) {
  const char* text = archive_error_string(reader);
  return unreadable(text ? unicode::excerpt(text) : "not a gzip tar");  // it may quote the package
}

// An entry's name as an error shows it: it comes from the package.
std::string shown(std::string_view name) { return unicode::excerpt(name); }

std::unexpected<errors::AppError> not_allowed(std::string_view name, std::string_view what) {
  return errors::fail(fmt::format("the package holds \"{}\", {}", shown(name), what));
}

// The name's steps below the target, without "." and empty ones; an absolute
// name or one with ".." is refused.
errors::Result<Components> components_of(std::string_view name) {
  if (name.starts_with('/')) return not_allowed(name, "an absolute name");
  Components components;
  while (!name.empty()) {
    size_t end = name.find('/');
    std::string_view step = name.substr(0, end);
    if (step == "..") return not_allowed(name, "a name that leads out of the package");
    if (!step.empty() && step != ".") components.emplace_back(step);
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return components;
}

// What an entry is when it is neither a regular file nor a directory.
std::string_view kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFLNK:
      return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK:
      return "a device";
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "an entry of unknown type";
  }
}

std::string joined(const Components& components, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + components[i];
  return path;
}

// The unpacked tree: directories are opened (and made when missing) one step
// at a time from the target, never through a link.
class Tree {
 public:
  Tree(int target, const std::filesystem::path& folder) : target_(target), folder_(folder) {
    directories_.insert("");
  }

  // Writing `name` failed: a full disk is the disk's fault, not the package's.
  std::unexpected<errors::AppError> write_failed(std::string_view name, int error_number) const {
    if (error_number == ENOSPC) {
      return errors::fail(
          fmt::format("no space left on the disk of {} while unpacking {}", folder_.string(), shown(name)));
    }
    if (error_number == EDQUOT) {
      return errors::fail(
          fmt::format("the disk quota for {} is used up while unpacking {}", folder_.string(), shown(name)));
    }
    return unreadable(fmt::format("{}: {}", shown(name), errors::from_errno(error_number).message));
  }

  // The directory of the first `count` components, made with mode 0755 where missing.
  errors::Result<file_io::UniqueFd> directory(const Components& components, size_t count) {
    file_io::UniqueFd current(::fcntl(target_, F_DUPFD_CLOEXEC, 0));
    if (!current) return write_failed(".", errno);
    for (size_t i = 0; i < count; ++i) {
      const char* step = components[i].c_str();
      if (::mkdirat(current.get(), step, kDirectoryMode) == 0) {
        directories_.insert(joined(components, i));  // the new name's directory
        directories_.insert(joined(components, i + 1));
      } else if (errno != EEXIST) {
        return write_failed(joined(components, i + 1), errno);
      }
      file_io::UniqueFd next(::openat(current.get(), step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return write_failed(joined(components, i + 1), errno);
      // Made here: mkdirat's mode went through the umask.
      if (::fchmod(next.get(), kDirectoryMode) != 0) return write_failed(joined(components, i + 1), errno);
      current = std::move(next);
    }
    return current;
  }

  // Syncs every directory written to, so the names in them are on disk.
  errors::Result<void> sync_directories() {
    for (const auto& path : directories_) {
      file_io::UniqueFd directory(::openat(target_, path.empty() ? "." : path.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!directory || ::fsync(directory.get()) != 0) return write_failed(path.empty() ? "." : path, errno);
    }
    return {};
  }

  void wrote_into(const Components& components) { directories_.insert(joined(components, components.size() - 1)); }

 private:
  int target_;
  std::filesystem::path folder_;  // where a full disk is reported
  std::set<std::string> directories_;  // relative paths; "" is the target
};

// Writes the entry's data (of `size` bytes, when the entry says) to a new file, synced.
errors::Result<void> write_file(archive* reader, Tree& tree, const Components& components, mode_t mode,
                                std::optional<uint64_t> size, const std::string& name, uint64_t& budget) {
  auto parent = tree.directory(components, components.size() - 1);
  if (!parent) return std::unexpected(parent.error());
  file_io::UniqueFd file(::openat(parent->get(), components.back().c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file && errno == EEXIST) return not_allowed(name, "which it holds twice");
  if (!file) return tree.write_failed(name, errno);
  tree.wrote_into(components);
  if (::fchmod(file.get(), mode) != 0) return tree.write_failed(name, errno);

  uint64_t end = 0;
  while (true) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(reader, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return unreadable(reader);
    if (offset < 0) return unreadable("a negative offset");
    uint64_t block_end = static_cast<uint64_t>(offset) + length;
    if (block_end > budget) return not_allowed(name, "which makes the package larger than allowed");
    end = std::max(end, block_end);
    const char* data = static_cast<const char*>(block);
    for (size_t written = 0; written < length;) {
      ssize_t put = ::pwrite(file.get(), data + written, length - written, offset + static_cast<off_t>(written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return tree.write_failed(name, errno);
      written += static_cast<size_t>(put);
    }
  }
  // A sparse file may end in a hole.
  if (size && *size > end) {
    if (::ftruncate(file.get(), static_cast<off_t>(*size)) != 0) return tree.write_failed(name, errno);
    end = *size;
  }
  budget -= end;
  if (::fsync(file.get()) != 0) return tree.write_failed(name, errno);
  return {};
}

}  // namespace

errors::Result<void> unpack_release(int package_fd, int target_dir, const std::filesystem::path& folder,
                                    const UnpackLimits& limits) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return unreadable(errors::from_errno(errno).message);
  GzipStream gzip(package_fd);
  if (!gzip.error().empty()) return unreadable(gzip.error());
  ArchiveReader reader(archive_read_new(), archive_read_free);
  if (!reader) return unreadable("out of memory");
  // The tar format alone, over the stream inflated here: no filter of
  // libarchive's, none of which could start a program.
  if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_open(reader.get(), &gzip, nullptr, &GzipStream::read, nullptr) != ARCHIVE_OK) {
    return unreadable(reader.get());
  }

  Tree tree(target_dir, folder);
  uint64_t budget = limits.max_bytes;
  size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return unreadable(reader.get());
    if (++entries > limits.max_entries) {
      return errors::fail(fmt::format("the package holds more than {} entries", limits.max_entries));
    }
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname) return errors::fail("the package holds an entry without a readable name");
    std::string name = pathname;
    auto components = components_of(name);
    if (!components) return std::unexpected(components.error());
    // Before anything is made for it: a deep tree would cost time and
    // descriptors with every level.
    if (components->size() > limits.max_depth) {
      return not_allowed(name, fmt::format("deeper than {} levels", limits.max_depth));
    }

    const bool is_file = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
    const bool is_directory = archive_entry_filetype(entry) == AE_IFDIR;
    if (!is_file && !is_directory) return not_allowed(name, fmt::format("which is {}", kind_of(entry)));
    if (is_directory) {
      if (auto made = tree.directory(*components, components->size()); !made) return std::unexpected(made.error());
      continue;
    }
    if (components->empty()) return not_allowed(name, "a file without a name");
    std::optional<uint64_t> size;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      size = static_cast<uint64_t>(archive_entry_size(entry));
    }
    if (size && *size > budget) return not_allowed(name, "which makes the package larger than allowed");
    mode_t mode = (archive_entry_perm(entry) & 0111) ? kProgramMode : kFileMode;
    if (auto written = write_file(reader.get(), tree, *components, mode, size, name, budget); !written) {
      return written;
    }
  }
  if (auto whole = gzip.finish(); !whole) return whole;
  return tree.sync_directories();
}

}  // namespace updater
