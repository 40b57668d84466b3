#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app_config {

// One file of the front end's build output, stored as a raw brotli stream.
struct AssetEntry {
  std::string_view path;        // site-absolute, e.g. "/index.html"
  std::string_view compressed;  // brotli stream
  std::size_t size;             // bytes once decompressed
};

// The generated table, sorted by path.
extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetCount;
// Hash source of the entry page's script, added to "script-src".
extern const std::string_view kScriptHash;

// Exact-path lookup.
const AssetEntry* find_asset(std::string_view path);

// The entry a request path is served from: the path itself, then with ".html", then with
// "/index.html" appended, and finally the entry page, so every path of the app's origin answers.
const AssetEntry& resolve_asset(std::string_view path);

// Decompressed contents; nullopt only if the stored stream is damaged.
std::optional<std::string> decompress(const AssetEntry& entry);

// Content type from the file's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace app_config
