// The pages built into the program: a table from asset path to the file's
// Brotli-compressed bytes, generated at build time from the page build
// (tools/asset_table_gen), and how the shell serves a request from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view key;  // absolute path, e.g. "/index.html"; the table is sorted by it
  std::span<const unsigned char> brotli;
  std::size_t size;  // the decoded size
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // Exact, case-sensitive lookup.
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

struct AssetResponse {
  int status;  // 200 or 404
  std::string content_type;
  std::string body;
};

// The content type that follows a path's file kind; "application/octet-stream"
// for a kind the pages do not use.
std::string_view content_type_of(std::string_view key);

// The decoded bytes of an entry; none when the stream is damaged.
std::optional<std::string> decode(const AssetEntry& entry);

// The answer to a request for `key` (a path as `ipc::asset_key` gives it):
// the decoded file, or 404 for anything not in the table.
AssetResponse serve(const AssetTable& table, std::string_view key);

}  // namespace shell
