/*
 * Answers a request for an asset by its key. A binary search finds the table entry, its Brotli
 * bytes are decoded in full on each request, and the content type follows from the key's ending. A
 * missing entry and a failed decode give the same 404.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound yields the first entry not less than the key, which may be a different one, hence
  // the equality test below.
  auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  return found != entries_.end() && found->key == key ? &*found : nullptr;
}

std::string_view content_type_of(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& kind : kinds) {
    if (key.ends_with(kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decode(const AssetEntry& entry) {
  std::string bytes(entry.size, '\0');
  std::size_t decoded_size = bytes.size();
  auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded_size,
                                        reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A stream longer than the stated size fails in the decoder for want of room; a shorter one
  // succeeds there and is caught by the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) return std::nullopt;
  return bytes;
}

AssetResponse serve(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.find(key);
  std::optional<std::string> bytes;
  if (entry) bytes = decode(*entry);
  if (!bytes) return {404, "text/plain; charset=utf-8", "Not Found"};
  return {200, std::string(content_type_of(key)), std::move(*bytes)};
}

}  // namespace shell
