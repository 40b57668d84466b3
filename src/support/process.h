#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

// Every external program is started through these helpers, never through an implicit shell.
//
// The runners block the calling thread until the child has exited and closed both output streams,
// or until the time limit passes; call them from a worker thread, never from the UI thread. Several
// runs may go on at once from different threads.
//
// The child gets the given arguments unchanged, the environment and working directory of this
// process, standard input from /dev/null, and no other descriptor of this process. A child still
// running at the deadline is left running (never killed); its later output is read and dropped so
// it never blocks or dies on a closed pipe, and it is reaped in the background when it exits.
//
// Results: the child's standard output (lossy UTF-8) when it exits with status 0, else one of
//   "Command timed out: {}"       (the program text as given)
//   "Failed to run {}: {}"        (the program, the system's error text)
//   "{} exited with {}: {}"       (the program, "exit status: N" or "signal: N (SIGNAME)", the
//                                  first 500 code points of standard error as lossy UTF-8)
//
// A bare program name is looked up on this process's PATH.
Result<std::string> run_with_timeout(std::string_view program, const std::vector<std::string>& arguments,
                                     std::uint64_t timeout_ms);

// The same, but the child's PATH is `path`, and a bare program name is looked up on that PATH.
Result<std::string> run_with_timeout_path(std::string_view program, const std::vector<std::string>& arguments,
                                          std::string_view path, std::uint64_t timeout_ms);

// Hands `url` to the desktop's URL opener program (looked up on PATH) as its only argument, with this
// process's standard streams. Does not wait: the opener's exit status is never looked at, and it is
// reaped in the background. Fails only when the opener cannot be started:
// "Could not open external URL: {}" (the system's error text).
Status open_url(std::string_view url);

// One single-quoted POSIX shell word holding `text` literally: each ' becomes '\'' and the whole is
// wrapped in single quotes. Always quoted, also when empty ('').
std::string quote_shell(std::string_view text);

}  // namespace support
