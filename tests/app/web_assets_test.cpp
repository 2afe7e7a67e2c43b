// The asset table built from the page build: every file comes back as it was,
// with the content type of its kind, and anything else is 404.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/web_assets.h"
#include "shell/asset_table.h"
#include "shell/ipc/protocol.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebAssets, EveryBuiltFileRoundTrips) {
  // The macro is set by the build and names the folder that the page build wrote.
  const fs::path built = TARNWICK_WEB_OUT;
  auto table = app::web_assets();
  std::set<std::string> keys;
  for (const auto& item : fs::recursive_directory_iterator(built)) {
    if (!item.is_regular_file()) continue;
    // The file assets/main-1.js below that folder becomes "/assets/main-1.js"; generic_string()
    // gives forward slashes on every platform.
    auto key = "/" + fs::relative(item.path(), built).generic_string();
    keys.insert(key);
    auto answer = shell::serve(table, key);
    EXPECT_EQ(answer.status, 200) << key;
    EXPECT_EQ(answer.body, read_file(item.path())) << key;
    // The stored form must be smaller than the file, with room for tiny files where compression
    // adds overhead: a file of 10 bytes may take up to 63, one of 1000 at most 999.
    EXPECT_LT(table.find(key)->brotli.size(), std::max<std::size_t>(answer.body.size(), 64)) << key;
  }
  // Every file was found above, so equal counts mean that the table has no entry without a file
  // behind it.
  ASSERT_EQ(table.entries().size(), keys.size());
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/recorder.html"));
}

TEST(WebAssets, PagesReferOnlyToAssetsInTheTable) {
  auto table = app::web_assets();
  for (const char* page : {"/index.html", "/recorder.html"}) {
    auto html = shell::serve(table, page).body;
    // Starts one character further each time, so every reference is visited once and the search
    // comes to an end.
    for (std::size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
      // The reference runs up to the next double quote: src="/assets/main-1.js" gives
      // "/assets/main-1.js".
      auto key = html.substr(at, html.find('"', at) - at);
      EXPECT_NE(table.find(key), nullptr) << page << " refers to " << key;
    }
  }
}

TEST(WebAssets, ContentTypesFollowTheFileKind) {
  EXPECT_EQ(shell::content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::content_type_of("/assets/main-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::content_type_of("/assets/styles-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::content_type_of("/icon.png"), "image/png");
  EXPECT_EQ(shell::content_type_of("/assets/tarnwick-1.svg"), "image/svg+xml");
  EXPECT_EQ(shell::content_type_of("/data.bin"), "application/octet-stream");
  auto table = app::web_assets();
  // The kinds above are written out by hand; this loop shows that serve() uses the same mapping
  // for what is really in the table.
  for (const auto& entry : table.entries()) {
    EXPECT_EQ(shell::serve(table, entry.key).content_type, shell::content_type_of(entry.key));
  }
}

TEST(WebAssets, RequestsAreLookedUpByTheirPathAlone) {
  auto table = app::web_assets();
  auto page = shell::serve(table, "/recorder.html").body;
  for (const char* uri : {"tarnwick-app://localhost/recorder.html?lang=en", "tarnwick-app://localhost/recorder.html#top",
                          "tarnwick-app://localhost/recorder.html?a=1#b"}) {
    // The scheme, host, query and fragment are all cut off, so each of these addresses ends up as
    // "/recorder.html".
    auto key = shell::ipc::asset_key(uri);
    ASSERT_TRUE(key) << uri;
    EXPECT_EQ(shell::serve(table, *key).body, page) << uri;
  }
  // The recorder's page path has no leading "/" and names the same asset.
  EXPECT_EQ(shell::ipc::asset_key(shell::ipc::page_uri("recorder.html")), "/recorder.html");
}

TEST(WebAssets, AnythingElseIsNotFound) {
  auto table = app::web_assets();
  // Keys match exactly: case counts, the leading slash is required, ".." is not resolved, and
  // neither "/" nor a folder falls back to an index page.
  for (const char* key : {"/", "/INDEX.html", "/index.htm", "index.html", "/assets/", "/../index.html",
                          "/assets/missing.js", ""}) {
    auto answer = shell::serve(table, key);
    EXPECT_EQ(answer.status, 404) << key;
  }
}

TEST(WebAssets, ADamagedEntryIsNotServed) {
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12};
  const shell::AssetEntry entries[] = {{"/broken.js", garbage, 100}};
  // The key is in the table, but its bytes cannot be unpacked, so the answer is 404 and not a page
  // with broken content.
  EXPECT_EQ(shell::serve(shell::AssetTable(entries), "/broken.js").status, 404);
}

}  // namespace
