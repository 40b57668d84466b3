/*
 * Tests the child-process helpers run_with_timeout, run_with_timeout_path, quote_shell and
 * open_url by running small shell scripts written into temporary directories. A successful run
 * returns the child's standard output. A failed one returns a message naming the program, its exit
 * status or signal, and its standard error. The helpers below watch children after the call
 * returns, through /proc and the pid files the scripts write. They check that timed-out and opener
 * children keep running and are later reaped, not killed or left as zombies. The /proc checks tie
 * these tests to Linux.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/test_util.h"
#include "support/platform.h"

namespace fs = std::filesystem;
using support::open_url;
using support::quote_shell;
using support::run_with_timeout;
using support::run_with_timeout_path;

namespace {

using test_util::eventually;
using test_util::read_file;
using test_util::repeat;
using test_util::ScopedEnv;
using test_util::TempDir;
using test_util::write_file;
using test_util::write_script;

// The scheduler state letter of a process ('Z' for a zombie), or none once it is gone entirely.
std::optional<char> process_state(pid_t pid) {
  // Plain read(): the process may vanish while we read, which iostreams report by throwing.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  // A missing stat file means the process no longer exists at all; a zombie still has one.
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string stat(buf, static_cast<std::size_t>(n));
  // The command name in parentheses may itself hold ')' or spaces, so the last ')' is taken and
  // the state is two characters after it. In "123 (sh) S 1", ')' is at index 7 and 'S' at index 9.
  const auto close = stat.rfind(')');
  // Guards against a read cut short before the state letter.
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  // Waits for the newline that echo writes last, so a half-written pid is never parsed. The result
  // stays 0 if parsing fails, which callers reject with ASSERT_GT.
  EXPECT_TRUE(eventually([&] { return read_file(file).find('\n') != std::string::npos; }));
  std::istringstream(read_file(file)) >> pid;
  return pid;
}

// A timeout far longer than these scripts need, so only the timeout test's 300 ever reaches its
// deadline.
constexpr std::uint64_t kGenerous = 20000;

}  // namespace

TEST(RunWithTimeout, SuccessGivesStandardOutputUnchanged) {
  TempDir dir;
  const std::string prog = write_script(dir.path() / "ok", "printf '  out line\\n\\n'\nprintf 'err line\\n' >&2\n");
  const auto result = run_with_timeout(prog, {}, kGenerous);
  ASSERT_TRUE(result.ok()) << result.error();
  // Standard error is not mixed in, and the leading spaces and blank final line are kept.
  EXPECT_EQ(*result, "  out line\n\n");
}

TEST(RunWithTimeout, ArgumentsArePassedUnchangedAndInOrder) {
  TempDir dir;
  const std::string prog = write_script(dir.path() / "args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // No shell sits in between: $HOME, * and quotes arrive literally, the empty argument is kept,
  // and the embedded newline stays within one argument.
  const auto result = run_with_timeout(prog, {"a b", "", "$HOME", "it's", "x\ny", "*"}, kGenerous);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "[a b]\n[]\n[$HOME]\n[it's]\n[x\ny]\n[*]\n");
}

TEST(RunWithTimeout, OutputIsDecodedLossily) {
  TempDir dir;
  const std::string prog = write_script(dir.path() / "bytes", "printf 'a\\377b\\303'\n");
  const auto result = run_with_timeout(prog, {}, kGenerous);
  ASSERT_TRUE(result.ok()) << result.error();
  // The lone \377 byte and the trailing \303, which starts an unfinished sequence, each become one
  // replacement character.
  EXPECT_EQ(*result,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(RunWithTimeout, UnsuccessfulEndsAreReportedWithStatusAndStandardError) {
  struct Case {
    std::string body;
    std::string status;
    std::string stderr_part;
  };
  // Exits are shown as "exit status: N" and signals as "signal: N (NAME)". Standard output is
  // dropped, and standard error follows the colon even when empty.
  const std::vector<Case> cases = {
      {"echo ignored; echo boom >&2; exit 3", "exit status: 3", "boom\n"},
      {"exit 255", "exit status: 255", ""},
      {"printf 'bad \\377' >&2; exit 1", "exit status: 1", "bad \xEF\xBF\xBD"},
      {"echo dying >&2; kill -KILL $$", "signal: 9 (SIGKILL)", "dying\n"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)", ""},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const std::string prog = write_script(dir.path() / ("fail" + std::to_string(n++)), c.body + "\n");
    const auto result = run_with_timeout(prog, {}, kGenerous);
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error(), prog + " exited with " + c.status + ": " + c.stderr_part) << c.body;
  }
}

TEST(RunWithTimeout, StandardErrorInTheMessageIsCutAt500CodePoints) {
  TempDir dir;
  // Three-byte characters: a cut counted in bytes would end far earlier, or inside a character.
  write_file(dir.path() / "err.txt", repeat("\xE6\xB1\x89", 600));
  const std::string prog =
      write_script(dir.path() / "long", "cat '" + (dir.path() / "err.txt").string() + "' >&2\nexit 1\n");
  const auto result = run_with_timeout(prog, {}, kGenerous);
  ASSERT_FALSE(result.ok());
  // 600 characters are written, and exactly the first 500 whole characters (1500 bytes) remain.
  EXPECT_EQ(result.error(), prog + " exited with exit status: 1: " + repeat("\xE6\xB1\x89", 500));
}

TEST(RunWithTimeout, ProgramsThatCannotStartFailWithTheSystemsReason) {
  TempDir dir;
  write_file(dir.path() / "not-executable", "#!/bin/sh\nexit 0\n");
  const std::string missing_abs = (dir.path() / "missing").string();
  const std::string not_exec = (dir.path() / "not-executable").string();
  // A bare name is looked up on PATH, and the empty program name gives the same errno text as a
  // missing file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"belvo-no-such-program", "Failed to run belvo-no-such-program: No such file or directory"},
      {missing_abs, "Failed to run " + missing_abs + ": No such file or directory"},
      {not_exec, "Failed to run " + not_exec + ": Permission denied"},
      {"", "Failed to run : No such file or directory"},
  };
  for (const auto& [program, message] : cases) {
    const auto result = run_with_timeout(program, {}, kGenerous);
    ASSERT_FALSE(result.ok()) << program;
    EXPECT_EQ(result.error(), message);
  }
}

TEST(RunWithTimeout, StandardInputIsEmptyEvenWhenOursIsNot) {
  // Give this process a standard input with data waiting, so inheriting it would show.
  int fds[2];
  // A pipe with "hello\n" waiting replaces descriptor 0 during the run; the saved copy restores it
  // afterwards.
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "hello\n", 6), 6);
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  TempDir dir;
  const std::string prog =
      write_script(dir.path() / "reader", "if read line; then echo \"got $line\"; else echo eof; fi\n");
  const auto result = run_with_timeout(prog, {}, kGenerous);
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  // Descriptor 0 is restored before this check because a failed ASSERT returns at once.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "eof\n");
}

TEST(RunWithTimeout, ChildGetsNoOtherDescriptorsOfThisProcess) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 0);
  // $$ is the shell's own pid, so ls lists the shell's descriptors, not its own. Anything beyond
  // 0, 1 and 2 would have been inherited.
  const auto result = run_with_timeout("/bin/sh", {"-c", "ls /proc/$$/fd"}, kGenerous);
  ::close(leaky);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "0\n1\n2\n");
}

TEST(RunWithTimeout, LargeOutputOnBothStreamsDoesNotDeadlock) {
  TempDir dir;
  // All of stdout first, then all of stderr: a reader that drains one stream to its end before the
  // other would leave the child blocked on a full stderr pipe forever.
  const std::string prog = write_script(dir.path() / "big",
                                        "head -c 1048576 /dev/zero | tr '\\0' a\n"
                                        "head -c 1048576 /dev/zero | tr '\\0' b >&2\n");
  // 1 MiB on each stream is far more than a pipe buffer holds, so this finishes only if both pipes
  // are read while the child runs.
  const auto result = run_with_timeout(prog, {}, kGenerous);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, std::string(1048576, 'a'));
}

TEST(RunWithTimeout, TimeoutLeavesTheChildRunningAndItIsReapedLater) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path go = dir.path() / "go";
  const fs::path finished = dir.path() / "finished";
  // After the deadline the child still writes more than a pipe holds to both streams; it only gets
  // to the marker if that output is neither blocked nor answered with SIGPIPE.
  const std::string prog = write_script(dir.path() / "slow", "echo $$ > '" + pid_file.string() +
                                                                 "'\n"
                                                                 "while [ ! -e '" +
                                                                 go.string() +
                                                                 "' ]; do sleep 0.02; done\n"
                                                                 "head -c 300000 /dev/zero || exit 1\n"
                                                                 "head -c 300000 /dev/zero >&2 || exit 1\n"
                                                                 "echo yes > '" +
                                                                 finished.string() + "'\n");
  // The child waits for the go file, so it is certainly still running when the 300 deadline
  // passes.
  const auto result = run_with_timeout(prog, {}, 300);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Command timed out: " + prog);

  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  const auto state = process_state(pid);
  // The timeout must not end the child: it still has a stat entry and is not in state Z.
  ASSERT_TRUE(state.has_value()) << "the child was ended at the deadline";
  EXPECT_NE(*state, 'Z');

  // Releasing the child lets it write its output and marker. After that it must vanish from /proc,
  // showing that something still drains its pipes and reaps it.
  write_file(go, "");
  EXPECT_TRUE(eventually([&] { return fs::exists(finished); })) << "the child could not finish its output";
  EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }))
      << "the child was left as a zombie (state " << process_state(pid).value_or('?') << ")";
}

TEST(RunWithTimeoutPath, ChildPathReplacesOursAndIsSearched) {
  TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // A same-named file that may not be run comes first: the search passes over it, like execvp.
  write_file(first / "belvo-fake-tool", "#!/bin/sh\necho wrong\n");
  write_script(second / "belvo-fake-tool", "printf '%s|%s' \"$PATH\" \"$1\"\n");
  const std::string child_path = first.string() + ":" + second.string();

  // The child's PATH shows it received exactly child_path, with the argument after it.
  const auto found = run_with_timeout_path("belvo-fake-tool", {"arg"}, child_path, kGenerous);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, child_path + "|arg");

  // Not on this process's own PATH, so the plain runner cannot find it.
  const auto plain = run_with_timeout("belvo-fake-tool", {}, kGenerous);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "Failed to run belvo-fake-tool: No such file or directory");

  // When the only match cannot be run, the error is the permission error, not the not-found one.
  const auto only_denied = run_with_timeout_path("belvo-fake-tool", {}, first.string(), kGenerous);
  ASSERT_FALSE(only_denied.ok());
  EXPECT_EQ(only_denied.error(), "Failed to run belvo-fake-tool: Permission denied");

  // An absolute program is used as it is, while its children still see the given PATH.
  const auto absolute = run_with_timeout_path("/bin/sh", {"-c", "belvo-fake-tool x"}, child_path, kGenerous);
  ASSERT_TRUE(absolute.ok()) << absolute.error();
  EXPECT_EQ(*absolute, child_path + "|x");
}

TEST(RunWithTimeout, ConcurrentRunsKeepTheirOwnOutput) {
  TempDir dir;
  const std::string prog = write_script(dir.path() / "echoer",
                                        "printf 'out-%s' \"$1\"\nprintf 'err-%s' \"$1\" >&2\n"
                                        "[ \"$2\" = ok ] || exit 7\n");
  // 12 threads of 8 runs each, half failing by the parity of t + r, check that concurrent children
  // never swap output or error text. Each thread writes only its own seen[t], so no lock is
  // needed.
  constexpr int kThreads = 12;
  constexpr int kRuns = 8;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRuns; ++r) {
        const std::string tag = std::to_string(t) + "." + std::to_string(r);
        const bool succeed = (t + r) % 2 == 0;
        const auto result = run_with_timeout(prog, {tag, succeed ? "ok" : "no"}, kGenerous);
        seen[t].push_back(result.ok() ? *result : result.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kRuns));
    for (int r = 0; r < kRuns; ++r) {
      const std::string tag = std::to_string(t) + "." + std::to_string(r);
      const std::string expected = (t + r) % 2 == 0 ? "out-" + tag : prog + " exited with exit status: 7: err-" + tag;
      EXPECT_EQ(seen[t][r], expected);
    }
  }
}

TEST(QuoteShell, WrapsInSingleQuotesAndEscapesOnlySingleQuotes) {
  // Each ' becomes '\'' (close, escaped quote, reopen). So "''" gives the opening quote, two '\''
  // groups and the closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"codex", "'codex'"},
      {"a b$c", "'a b$c'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_shell(text), quoted) << text;
}

TEST(QuoteShell, TheShellReadsBackExactlyTheText) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "it's",
      "'; touch /tmp/belvo-pwned; '",
      "$(echo hi) `echo hi` ${HOME}",
      "back\\slash \"double\"",
      "tab\tand\nnewline",
      "*?[a]~",
      "\xE6\xB1\x89 text",
  };
  for (const std::string& text : texts) {
    // A round trip through a real shell: printf '%s' prints its one argument unchanged, so any
    // expansion, split or command that the quoting let through would change the output.
    const auto result = run_with_timeout("/bin/sh", {"-c", "printf '%s' " + quote_shell(text)}, kGenerous);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, text);
  }
}

TEST(OpenUrl, StartsTheOpenerWithTheUrlAndDoesNotCareHowItEnds) {
  TempDir dir;
  const fs::path record = dir.path() / "record";
  // The fake opener records $# and $1 in a temporary file and renames it, so record appears only
  // once complete.
  const fs::path pid_file = dir.path() / "pid";
  // The opener fails: that must not matter, since its status is never looked at.
  write_script(dir.path() / support::url_opener_program(), "echo $$ > '" + pid_file.string() +
                                                               "'\n"
                                                               "printf '%s\\n' \"$#\" \"$1\" > '" +
                                                               record.string() +
                                                               ".tmp'\n"
                                                               "/bin/mv '" +
                                                               record.string() + ".tmp' '" + record.string() +
                                                               "'\n"
                                                               "exit 4\n");
  // Spaces, quotes, & and $HOME in the URL must reach the opener as one unaltered argument, as the
  // recorded count of 1 confirms.
  const std::string url = "https://example.com/a b?q='x'&r=$HOME";
  {
    // PATH is set to only the temporary directory here, so the fake opener is the one found.
    ScopedEnv path("PATH", dir.path().string());
    const auto result = open_url(url);
    ASSERT_TRUE(result.ok()) << result.error();
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(read_file(record), "1\n" + url + "\n");
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  // After the opener exits, it must disappear from /proc rather than remain a zombie.
  EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }))
      << "the opener was left as a zombie (state " << process_state(pid).value_or('?') << ")";
}

TEST(OpenUrl, FailsWhenTheOpenerCannotStart) {
  TempDir dir;
  // With no opener on PATH the start fails, and the errno text follows a fixed prefix.
  ScopedEnv path("PATH", dir.path().string());
  const auto result = open_url("https://example.com/");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not open external URL: No such file or directory");
}
