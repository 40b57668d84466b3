#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "support/result.h"

// Connects the Codex agents (the desktop app and the command line share one configuration) to the
// service and disconnects them again. The service owns one marked block in ~/.codex/config.toml and
// the whole of ~/.codex/auth.json; every other line the user wrote stays as it was.
namespace agents {

// The three texts the block puts into config.toml; any one of them means Codex points at the service.
inline constexpr std::string_view kCodexBlockStart = "# >>> kavuro-codex";
inline constexpr std::string_view kCodexBlockEnd = "# <<< kavuro-codex";
inline constexpr std::string_view kCodexProviderHeader = "[model_providers.kavuro]";
inline constexpr std::string_view kCodexProviderSelection = "model_provider = \"kavuro\"";

// ~/.codex/config.toml and ~/.codex/auth.json.
std::filesystem::path native_config_path();
std::filesystem::path codex_auth_path();

// True when the text of config.toml holds the block's start marker, the service's provider table
// header or the line selecting the service as provider (exact case, anywhere).
bool codex_config_has_service_settings(std::string_view config_text);

// The twelve lines of the block, joined by line feeds, without a final line feed. The three values
// are written as escaped double-quoted strings.
std::string codex_managed_block(std::string_view model, std::string_view base_url, std::string_view api_key);

// The text without every block from a start marker line to the next end marker line (markers count
// only as whole lines, never inside a value), in the normal form:
// trailing white space removed, one final line feed unless the text is empty.
std::string strip_managed_block(std::string_view text);

// The text without the [model_providers.kavuro] table and its sub-tables, each with its lines up to
// the next table header; lines joined by line feeds, trailing white space removed, one final line feed
// unless empty.
std::string drop_provider_tables(std::string_view text);

// The new config.toml: old blocks, the service's provider tables and the top-level settings that
// compete with the block removed, and the block placed among the top-level settings, before the first
// table of the file.
std::string merge_codex_config(std::string_view current, std::string_view base_url, std::string_view model,
                               std::string_view api_key);

// config.toml without the block, the service's provider tables and the competing top-level settings
// (these include `base_url`), in the normal form of `strip_managed_block`.
std::string restore_codex_official_config(std::string_view text);

// Checks a merged config.toml before it is written: it must be a TOML 1.0 document in which the
// block's values are in effect (a block that landed inside a multi-line string would parse and
// connect nothing). Fails with "Generated Codex config was invalid TOML: {}".
support::Status validate_merged_codex_config(std::string_view merged, std::string_view base_url, std::string_view model,
                                             std::string_view api_key);

// Writes auth.json whole, holding only the key; answers the notes for `envPersistence`: the backup
// note when auth.json has a backup, then the path of auth.json.
support::Result<std::vector<std::string>> persist_codex_auth_json(std::string_view api_key);

// Removes OPENAI_API_KEY from the auth.json at `path` (deleting the file when nothing else is left);
// answers whether the key was there.
support::Result<bool> restore_codex_auth_json(const std::filesystem::path& path);

// Connects Codex with the options' site URL, key and model.
support::Result<InstallResult> install_codex_native_config(const InstallOptions& options);

// Disconnects Codex. Backups are left where they are and never copied back.
support::Result<RestoreResult> restore_codex_config();

}  // namespace agents
