// merge_codex_config on arbitrary config.toml texts, models and keys: the merged text is either
// accepted, and then parses as TOML with the block's values in effect, or refused with the
// invalid-TOML message; restoring is stable, and leaves no block behind.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/codex_config.h"
#include "support/text.h"

namespace {

constexpr std::string_view kBaseUrl = "https://api.kavuro.com/v1";

// Splits off the text before the next NUL byte (or the rest).
std::string_view take(std::string_view& input) {
  const std::size_t nul = input.find('\0');
  const std::string_view part = input.substr(0, nul);
  input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view config = take(input);
  const std::string_view model = take(input);
  const std::string_view key = input;
  // config.toml is only ever merged once it has been read as UTF-8 text, and the model and the key
  // arrive as JSON strings.
  if (!support::is_valid_utf8(config) || !support::is_valid_utf8(model) || !support::is_valid_utf8(key)) return 0;

  const std::string merged = agents::merge_codex_config(config, kBaseUrl, model, key);
  const auto valid = agents::validate_merged_codex_config(merged, kBaseUrl, model, key);
  if (!valid) {
    if (valid.error().rfind("Generated Codex config was invalid TOML: ", 0) != 0) std::abort();
    return 0;
  }
  try {
    const toml::table doc = toml::parse(merged);
    if (doc["model"].value<std::string>() != std::string(model)) std::abort();
    if (doc["model_provider"].value<std::string>() != std::string("kavuro")) std::abort();
    if (doc["model_providers"]["kavuro"]["experimental_bearer_token"].value<std::string>() != std::string(key))
      std::abort();
  } catch (const toml::parse_error&) {
    std::abort();
  }
  if (!agents::codex_config_has_service_settings(merged)) std::abort();

  const auto has_marker_text = [](std::string_view text) {
    return text.find("kavuro-codex") != std::string_view::npos;
  };
  // Marker texts inside the model or the key are quoted values, never block edges: the whole block
  // goes with them.
  if (!has_marker_text(config)) {
    const std::string restored = agents::restore_codex_official_config(merged);
    if (has_marker_text(restored)) std::abort();
    if (agents::restore_codex_official_config(restored) != restored) std::abort();
  }
  return 0;
}
