#pragma once
// Embedded web assets: the table the build-time embedder (tools/embed_assets) generates, and the
// lookup the custom scheme uses to serve the page.
//
// This header has no dependencies beyond the standard library, so that generated asset sources can
// include it without pulling in GTK or WebKit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shell {

// One file of the built page. `key` is its path from the folder root with a leading "/";
// `data` holds `size` bytes of Brotli-compressed content that decompresses to `original_size` bytes.
struct EmbeddedAsset {
  const char* key;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// A constant table of assets, sorted by key (the embedder writes it sorted).
struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  std::size_t count = 0;

  // The entry with exactly this key, or nullptr.
  const EmbeddedAsset* find(std::string_view key) const;
};

// An asset ready to serve.
struct ServedAsset {
  std::string key;           // the key that matched
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::string body;          // decompressed bytes
};

// Decompresses one entry. Throws std::runtime_error when the stored bytes are corrupt or do not
// decompress to exactly `original_size` bytes.
std::string decompress_asset(const EmbeddedAsset& asset);

// Content type by file extension (html, js, css, png, svg, json, woff2 and a few more);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// The asset for a request path: the exact key; else the key with ".html" appended; else "/index.html".
// nullopt only when even "/index.html" is missing. Throws like decompress_asset.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path);

}  // namespace ostrel::shell
