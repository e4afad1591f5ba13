// Asset table built by the embedder from tests/page: lookup, fallback, content types, round trip.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ostrel/shell/assets.hpp"
#include "shell_test_assets.hpp"

using namespace ostrel::shell;

namespace {
// Compares the table compiled into the test program with the page files on disk, then checks path
// lookup, content types and the refusal of damaged data. The expected bytes come from reading the
// file whose path is the test page directory followed by the table key, so keys must start with a
// slash. Files are read in binary mode to keep each byte as stored. A file that cannot be opened
// reads as empty text.
std::string read(const std::string& rel) {
  std::ifstream in(std::string(SHELL_TEST_PAGE_DIR) + rel, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(Assets, TableHoldsEveryFileCompressedAndSorted) {
  const AssetTable& t = shell_test_assets();
  // Must stop the test on failure, because the loop below uses the table's count to index the five
  // expected keys.
  ASSERT_EQ(t.count, 5u);
  const char* keys[] = {"/about.html", "/assets/app.js", "/assets/data.bin", "/assets/style.css",
                        "/index.html"};
  for (std::size_t i = 0; i < t.count; ++i) {
    EXPECT_STREQ(t.entries[i].key, keys[i]);
    std::string original = read(keys[i]);
    EXPECT_EQ(t.entries[i].original_size, original.size());
    EXPECT_EQ(decompress_asset(t.entries[i]), original) << keys[i];
  }
  const EmbeddedAsset* js = t.find("/assets/app.js");
  ASSERT_NE(js, nullptr);
  // Only the script has to be smaller than its source; compression can make very short files
  // larger.
  EXPECT_LT(js->size, js->original_size);
}

TEST(Assets, LookupAndFallback) {
  const AssetTable& t = shell_test_assets();
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},          // ".html" appended
      {"/about.html", "/about.html"},
      {"/", "/index.html"},               // everything else: the page
      {"/no/such/file.js", "/index.html"},
      {"/ASSETS/app.js", "/index.html"},  // keys are exact
      {"index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto a = resolve_asset(t, c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->body, read(c.key)) << c.path;
  }
  // find takes exact keys only, so the added ".html" is the work of resolve_asset. With an empty
  // table there is no index page to fall back to, and the result is empty.
  EXPECT_EQ(t.find("/about"), nullptr);
  EXPECT_FALSE(resolve_asset(AssetTable{}, "/index.html"));
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is compared without regard to letter case and is looked for after the last
  // slash, so the ".js" of a directory does not count.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-CIxk3jxw.js", "text/javascript; charset=utf-8"},
      {"/assets/index-DuWVO7lS.css", "text/css; charset=utf-8"},
      {"/icon.PNG", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/m.json", "application/json"},
      {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, CorruptDataIsRefused) {
  const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  EmbeddedAsset bad{"/x.js", junk, sizeof junk, 10};
  EXPECT_THROW(decompress_asset(bad), std::runtime_error);
  // Right bytes, wrong recorded size.
  const EmbeddedAsset& good = *shell_test_assets().find("/index.html");
  EmbeddedAsset wrong{good.key, good.data, good.size, good.original_size + 1};
  EXPECT_THROW(decompress_asset(wrong), std::runtime_error);
}
