#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

// Every file this system touches on the user's machine goes through these helpers. They block, keep no
// state, and report a failure as one message text whose last part is the operating system's own error
// text (see `os_error_text`).

// The operating system's text for an errno value, e.g. "No such file or directory".
std::string os_error_text(int error_number);

// A path as shown in messages: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The whole file as UTF-8 text; nullopt when the file does not exist. Any other failure, text that is not
// valid UTF-8 included, is "Could not read {}: {}".
Result<std::optional<std::string>> read_optional(const std::filesystem::path& path);
// The same for a file that is refused when it holds more than `max_bytes`: the size is judged before
// anything is read, and the read stops at the bound should the file grow meanwhile.
Result<std::optional<std::string>> read_optional(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` as the file's new content, owner-only (mode 0600), after creating the missing parent
// directories ("Could not create {}: {}" naming the directory).
//
// The file is never truncated in place: the content goes into a new file beside it that is mode 0600
// from the start, is flushed to disk and then renamed over the target, so a failed or interrupted write
// leaves the old file whole and no other user can ever read the new content. Where the file system
// allows it, the new file has no name until it is complete, so even a killed process leaves nothing
// behind. A target that is a symbolic link stays a link: the file at the end of the link chain is the
// one replaced. A target that is not a regular file (a pipe, a device, a directory) is refused, as
// `read_optional` refuses it. Any failure of the write is "Could not write {}: {}" naming the given path.
Status write_file_secure(const std::filesystem::path& path, std::string_view bytes);

// Writes a program file the same way, except that the new file ends up mode 0755 (it must be
// executable; it holds nothing secret).
Status write_program_file(const std::filesystem::path& path, std::string_view bytes);

// The value as pretty-printed JSON (two-space indentation, keys in byte order, "{}" and "[]" for empty
// containers, non-finite numbers as null) with a final newline, written with `write_file_secure`.
// A value that cannot be serialized (a string that is not UTF-8) is "Could not serialize JSON config: {}".
Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// The file read leniently as JSON5; `default_value` when the file is missing, empty or only white space.
// Failures: those of `read_optional`, and "Could not parse JSON config {}: {}" with the parser's text.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path, nlohmann::json default_value);

// Deletes the file; a missing file counts as success. Otherwise "Could not remove {}: {}".
// A symbolic link is removed together with the regular file at the end of its chain, so no content
// written through the link stays behind.
Status remove_file_if_exists(const std::filesystem::path& path);

// The removal of `remove_file_if_exists` for callers with their own message: 0, or the errno value.
int remove_through_links(const std::filesystem::path& path);

// Takes the one backup of a file before the system first changes it, and answers the backup that stands
// for the file: while any "<name>.kavuro-backup-*" entry exists beside the file, the first of them in
// byte order of the names (the oldest) is answered and nothing is written. Otherwise the file's text is
// copied owner-only to "<path>.kavuro-backup-<Unix seconds>" and that path is answered. A file that does
// not exist has nothing to protect: nullopt. Failures: "Could not read backup dir: {}", those of
// `read_optional` and `write_file_secure`.
//
// A backup exists to keep the user's original. A file whose text `only_ours` recognises as nothing but
// what this system writes there (say, a file it created on an earlier connect) holds nothing of the
// user's, only the service's key: it is not copied, and nullopt is answered.
using OnlyOurs = bool (*)(std::string_view text);
Result<std::optional<std::filesystem::path>> backup_existing(const std::filesystem::path& path,
                                                             OnlyOurs only_ours = nullptr);

// True when the directory entry's file name is valid UTF-8 and starts with `file_name` followed by
// ".kavuro-backup-".
bool backup_name_filter(const std::filesystem::path& entry, std::string_view file_name);

// The text as a double-quoted JSON string literal (RFC 8259), which is also a TOML basic string for any
// text without U+007F. Text that is not valid UTF-8 cannot be encoded and gives the empty literal "\"\"".
std::string json_string(std::string_view text);

// The current time as whole seconds since the Unix epoch in decimal digits; "0" before the epoch.
std::string timestamp();

// A fresh name for a temporary file beside a target: ".kavuro-tmp-<pid>-<16 hex digits>". Every writer
// uses this form, so `write_file_secure` can tell files left by a writer that was killed from those still
// being written. O_EXCL and link() refuse an existing name, so a clash only costs a retry.
std::string temp_name();

// Follows the chain of symbolic links starting at `path` and leaves in it the path that is not a link
// (it may not exist yet): replacing that one keeps every link of the chain intact. 0, or an errno value
// (ELOOP past 40 links).
int resolve_link_chain(std::filesystem::path& path);

// Test seam of `write_file_secure`. Production code never sets it.
struct SecureWriteTestHooks {
  // Called at the moment a new file first has a name in the target's directory, i.e. from when another
  // process could try to open it.
  void (*on_temp_named)(const std::filesystem::path& temp_path) = nullptr;
  // Use a named temporary file even where the file system offers unnamed ones.
  bool force_named_temp = false;
};
// Not synchronised: set only while no write is running.
void set_secure_write_test_hooks(const SecureWriteTestHooks& hooks);

}  // namespace support
