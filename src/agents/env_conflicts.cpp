/*
 * Finds environment variables that could compete with an agent's connection settings: names
 * containing the provider word (OPENAI for Codex, ANTHROPIC for Claude) in the current process
 * environment and in assignment lines of common shell start-up files. Each match becomes an
 * EnvConflict whose value is masked by mask_secret. Its source is either the process environment
 * or the file path followed by ":" and the line number. detect_agent_env_conflicts checks the id,
 * scans the process environment first, then the start-up files in a fixed order, collecting all
 * matches into one list.
 */
#include "agents/env_conflicts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "agents/catalog.h"
#include "support/text.h"

// The process environment as the C library holds it, read directly by scan_env_conflicts.
extern char** environ;

namespace agents {

namespace {

constexpr std::string_view kMasked = "******";
constexpr std::size_t kMaskShown = 4;
constexpr std::size_t kMaskMaxHidden = 8;
constexpr std::string_view kSystemSource = "system";
constexpr std::string_view kSystemSourcePath = "Process Environment";
constexpr std::string_view kFileSource = "file";
constexpr std::string_view kExportPrefix = "export ";

// The last `count` code points of valid UTF-8 text.
std::string_view last_code_points(std::string_view text, std::size_t count) {
  // Walks back from the end, skipping continuation bytes (10xxxxxx) to each lead byte; for "ab€"
  // and a count of 1, start stops on the lead byte of the three-byte euro sign and "€" is
  // returned.
  std::size_t start = text.size();
  while (count > 0 && start > 0) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    --count;
  }
  return text.substr(start);
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The whole file when it is a regular file holding UTF-8 text. Opened without blocking, so that a
// named pipe in place of a start-up file cannot hold up the window; it is then skipped.
std::optional<std::string> read_startup_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of child processes; O_NOCTTY stops a terminal device from
  // becoming the controlling terminal.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  // Anything that is not a regular file, such as a directory, pipe or device, is rejected after
  // opening.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried; 0 ends the file; any other error makes the whole file
      // count as unreadable.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // A file that is not valid UTF-8 is skipped whole rather than scanned in part.
  if (!ok || !support::is_valid_utf8(text)) return std::nullopt;
  return text;
}

EnvConflict conflict(std::string name, std::string_view value, std::string_view type, std::string path) {
  EnvConflict record;
  record.varName = std::move(name);
  record.varValue = mask_secret(value);
  record.sourceType = std::string(type);
  record.sourcePath = std::move(path);
  return record;
}

}  // namespace

std::vector<std::string_view> provider_words(std::string_view id) {
  // Any other id gets no words, so no name can match.
  if (id == kCodexCli || id == kCodexDesktop) return {"OPENAI"};
  if (id == kClaudeCli || id == kClaudeDesktop) return {"ANTHROPIC"};
  return {};
}

bool env_name_matches(std::string_view name, const std::vector<std::string_view>& words) {
  // Only ASCII letters are upper-cased, so "openai_key" matches OPENAI; the test is a substring
  // search, so "MY_OPENAI_PROXY" matches too.
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view word : words)
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

std::string mask_secret(std::string_view value) {
  const std::string_view trimmed = support::trim(value);
  // A trimmed value of up to eight code points, an empty one included, shows only the fixed mask;
  // a longer one keeps four at each end, so the 12-point "sk-abcdefghi" becomes "sk-a...fghi".
  if (support::code_point_count(trimmed) <= kMaskMaxHidden) return std::string(kMasked);
  return support::format("{}...{}",
                         {support::first_code_points(trimmed, kMaskShown), last_code_points(trimmed, kMaskShown)});
}

bool process_env_filter(std::string_view name, std::string_view value, const std::vector<std::string_view>& words) {
  return env_name_matches(name, words) && !support::is_blank(value);
}

void scan_env_conflicts(const std::vector<std::string_view>& words, const std::function<void(EnvConflict)>& emit) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view raw(*entry);
    // As the C library reads it: the name is everything before the first "=" after its first byte.
    const std::size_t eq = raw.empty() ? std::string_view::npos : raw.find('=', 1);
    if (eq == std::string_view::npos) continue;
    std::string name = support::lossy_utf8(raw.substr(0, eq));
    const std::string value = support::lossy_utf8(raw.substr(eq + 1));
    // Variables with a blank value are not reported.
    if (!process_env_filter(name, value, words)) continue;
    emit(conflict(std::move(name), value, kSystemSource, std::string(kSystemSourcePath)));
  }
}

std::vector<std::filesystem::path> startup_files() {
  const std::filesystem::path home = home_dir();
  // Home files come first, then the system-wide ones.
  return {home / ".bashrc",  home / ".bash_profile", home / ".zshrc", home / ".zprofile",
          home / ".profile", "/etc/profile",         "/etc/bashrc"};
}

void scan_startup_file(const std::filesystem::path& file, const std::vector<std::string_view>& words,
                       std::vector<EnvConflict>& out) {
  const auto text = read_startup_file(file);
  if (!text) return;
  const std::string file_text = support::lossy_utf8(file.native());
  const std::string_view all(*text);
  std::size_t start = 0;
  std::size_t number = 0;
  // A final "\n" ends the last line; it does not start an empty one.
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? all.size() : end + 1;
    // Counted for every line, skipped ones included, so the reported number is the file's real
    // line number, starting at 1.
    ++number;
    // Drops the carriage return of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = support::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Only "export" followed by a single space is removed; "export OPENAI_API_KEY=x" yields the
    // name OPENAI_API_KEY.
    if (line.substr(0, kExportPrefix.size()) == kExportPrefix) line.remove_prefix(kExportPrefix.size());
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = support::trim(line.substr(0, eq));
    if (!env_name_matches(name, words)) continue;
    // Trimmed, then stripped of double quotes, then of single quotes, at each end: "'abc'" wrapped
    // in double quotes ends as abc.
    const std::string_view value = trim_char(trim_char(support::trim(line.substr(eq + 1)), '"'), '\'');
    // Assignments that leave nothing after unquoting are not reported.
    if (value.empty()) continue;
    out.push_back(
        conflict(std::string(name), value, kFileSource, support::format("{}:{}", {file_text, std::to_string(number)})));
  }
}

support::Result<std::vector<EnvConflict>> detect_agent_env_conflicts(std::string_view id) {
  auto accepted = normalize_agent_id(id);
  if (!accepted) return support::fail(accepted.error());
  const std::vector<std::string_view> words = provider_words(*accepted);
  std::vector<EnvConflict> found;
  // Process-environment matches come first in the list, then the file matches in file order.
  scan_env_conflicts(words, [&found](EnvConflict record) { found.push_back(std::move(record)); });
  for (const std::filesystem::path& file : startup_files()) scan_startup_file(file, words, found);
  return found;
}

}  // namespace agents
