/*
 * Serves the front end's build output from a generated table. find_asset does an exact binary
 * search, and resolve_asset tries fallback paths on top of it before ending at the entry page.
 * decompress expands one entry's brotli stream into a buffer of its recorded size, and
 * content_type_for picks a response type from the extension.
 */
#include "app_config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

#include "support/text.h"

namespace app_config {

const AssetEntry* find_asset(std::string_view path) {
  const AssetEntry* begin = kAssetEntries;
  const AssetEntry* end = kAssetEntries + kAssetCount;
  // lower_bound needs kAssetEntries sorted by the same bytewise string_view ordering this
  // comparator uses. It lands on the first path not below the query, so equality is still checked.
  const AssetEntry* it = std::lower_bound(begin, end, path, [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != end && it->path == path ? it : nullptr;
}

const AssetEntry& resolve_asset(std::string_view path) {
  if (const AssetEntry* hit = find_asset(path)) return *hit;
  const std::string base(path);
  if (const AssetEntry* hit = find_asset(base + ".html")) return *hit;
  // Drops one trailing slash, so "/docs/" and "/docs" both try "/docs/index.html". For "/", the
  // base becomes empty and this tries "/index.html".
  const std::string dir = !base.empty() && base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  if (const AssetEntry* hit = find_asset(dir + "/index.html")) return *hit;
  // The generator refuses a build output without an entry page, so this lookup always hits.
  return *find_asset("/index.html");
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  size_t size = out.size();
  const auto status = BrotliDecoderDecompress(entry.compressed.size(),
                                              reinterpret_cast<const uint8_t*>(entry.compressed.data()), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  // A successful status that produced fewer bytes than the recorded size still counts as a damaged
  // stream.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},     {".svg", "image/svg+xml"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},      {".wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot after the last slash marks an extension, so "/v1.2/app" falls to the octet-stream
  // default. "/app.min.js" matches ".js", and "/Logo.PNG" matches ".png" without regard to case.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& t : types)
      if (support::iequals_ascii(ext, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace app_config
