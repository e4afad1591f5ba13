// Asset lookup and decompression for the custom scheme.

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "ostrel/shell/assets.hpp"

namespace ostrel::shell {

// Turns a request path into the bytes and MIME type of an asset embedded in the program.
// resolve_asset drives the rest: it looks the path up in the table, falls back to other keys on a
// miss, then takes the type from the key it found and unpacks the body. Keys must stay in byte
// order, because the binary search misses entries in an unsorted table.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // The embedder sorts by key (byte order), so a binary search is enough.
  const EmbeddedAsset* first = entries;
  const EmbeddedAsset* last = entries + count;
  auto it = std::lower_bound(first, last, key, [](const EmbeddedAsset& a, std::string_view k) {
    return std::string_view(a.key) < k;
  });
  if (it != last && std::string_view(it->key) == key) return it;
  return nullptr;
}

std::string decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  // The decoder lowers decoded to the bytes it really wrote, so a stream shorter than
  // original_size is caught here as well as a broken one.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    throw std::runtime_error(std::string("corrupt embedded asset ") + asset.key);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},            {".png", "image/png"},
      {".svg", "image/svg+xml"},               {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".ttf", "font/ttf"},                    {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},   {".wasm", "application/wasm"},
  };
  // The extension is sought in the last path segment, so a dot in a directory name does not count:
  // "/v1.2/readme" has none and gets the fallback type.
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& t : kTypes) {
      if (t.ext == ext) return t.mime;
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* hit = table.find(path);
  // "/about" misses, then "/about.html" is tried; an unknown path ends at "/index.html", so
  // nullopt means the table lacks that too.
  if (!hit) hit = table.find(std::string(path) + ".html");
  if (!hit) hit = table.find("/index.html");
  if (!hit) return std::nullopt;
  ServedAsset out;
  out.key = hit->key;
  out.content_type = std::string(content_type_for(out.key));
  out.body = decompress_asset(*hit);
  return out;
}

}  // namespace ostrel::shell
