#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/platform.h"
#include "support/text.h"

extern char** environ;

namespace support {

namespace {

constexpr std::string_view kTimedOut = "Command timed out: {}";
constexpr std::string_view kFailedToRun = "Failed to run {}: {}";
constexpr std::string_view kExitedWith = "{} exited with {}: {}";
constexpr std::string_view kCouldNotOpenUrl = "Could not open external URL: {}";
constexpr std::size_t kStderrCodePoints = 500;

std::string error_text(int err) { return std::generic_category().message(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2: when this process runs with a standard stream
// closed, a pipe end could land there and be clobbered by the child's own stream set-up.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    end = Fd(moved);
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return 0;
}

// Waits for one child in a thread of its own, so that the child is reaped whether or not anybody is
// still interested in it. The thread is started before the child so that no child can ever be left
// without a reaper. Only this child's pid is waited for: other parts of the process may have children
// of their own.
struct ChildWatch {
  std::mutex mutex;
  std::condition_variable handed_over;
  bool started = false;  // the spawn has been tried (pid is valid when spawn_ok)
  bool spawn_ok = false;
  pid_t pid = -1;
  Fd wake;  // write end, closed once the child has been reaped

  bool exited = false;
  int status = 0;
  int wait_error = 0;
};

void reap(const std::shared_ptr<ChildWatch>& watch) {
  pid_t pid;
  Fd wake;
  {
    std::unique_lock lock(watch->mutex);
    watch->handed_over.wait(lock, [&] { return watch->started; });
    if (!watch->spawn_ok) return;
    pid = watch->pid;
    wake = std::move(watch->wake);
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  const int err = r < 0 ? errno : 0;
  {
    std::lock_guard lock(watch->mutex);
    watch->exited = true;
    watch->status = status;
    watch->wait_error = err;
  }
  wake.reset();  // tells a waiting runner that the status is there
}

// Starts the reaper thread for a child about to be spawned.
Result<std::shared_ptr<ChildWatch>> start_watch() {
  auto watch = std::make_shared<ChildWatch>();
  try {
    std::thread([watch] { reap(watch); }).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return watch;
}

void hand_over(ChildWatch& watch, bool spawn_ok, pid_t pid, Fd wake) {
  {
    std::lock_guard lock(watch.mutex);
    watch.started = true;
    watch.spawn_ok = spawn_ok;
    watch.pid = pid;
    watch.wake = std::move(wake);
  }
  watch.handed_over.notify_one();
}

// Reads and drops whatever an abandoned child still writes, so it neither blocks on a full pipe nor
// dies of SIGPIPE on a closed one.
void drain(Fd out, Fd err) {
  std::vector<pollfd> fds;
  if (out.valid()) fds.push_back({out.get(), POLLIN, 0});
  if (err.valid()) fds.push_back({err.get(), POLLIN, 0});
  char buf[16384];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      fds[i].revents = 0;
      ++i;
    }
  }
}

void abandon_streams(Fd out, Fd err) {
  if (!out.valid() && !err.valid()) return;
  // The descriptors are moved into the thread only once it exists; if it cannot be started they are
  // simply closed.
  auto streams = std::make_shared<std::pair<Fd, Fd>>(std::move(out), std::move(err));
  try {
    std::thread([streams] { drain(std::move(streams->first), std::move(streams->second)); }).detach();
  } catch (const std::system_error&) {
  }
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig)) {
      text += " (SIG";
      text += name;
      text += ")";
    }
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unrecognised wait status: " + std::to_string(status);
}

// Signal set-up every child gets: nothing blocked, SIGPIPE back to its default (this process may
// ignore it, and an ignored disposition would be inherited).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> argv_for(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawns `program`, looking a bare name up on `search_path` with the rules of execvp: an empty entry
// is the working directory, and a candidate that exists but may not be run is remembered (EACCES)
// while the search goes on.
int spawn_on_path(pid_t* pid, const std::string& program, std::string_view search_path,
                  const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr, char* const argv[],
                  char* const envp[]) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) return ::posix_spawn(pid, program.c_str(), actions, attr, argv, envp);
  bool saw_eacces = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = search_path.find(':', start);
    const std::string_view dir =
        search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate(dir);
    if (!candidate.empty()) candidate.push_back('/');
    candidate += program;
    const int err = ::posix_spawn(pid, candidate.c_str(), actions, attr, argv, envp);
    switch (err) {
      case 0:
        return 0;
      case EACCES:
        saw_eacces = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        return err;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return saw_eacces ? EACCES : ENOENT;
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(Clock::time_point start, std::uint64_t timeout_ms) {
  // Limits beyond what the clock can represent mean "no deadline" rather than an overflow.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return start + std::chrono::milliseconds(timeout_ms);
}

int poll_timeout(Clock::time_point now, Clock::time_point deadline) {
  // Rounded up: poll must never wake before the deadline, or the loop would spin until it.
  const auto left = deadline - now;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Result<std::string> run(std::string_view program_text, const std::vector<std::string>& arguments,
                        const std::string* child_path, std::uint64_t timeout_ms) {
  const std::string program(program_text);

  Fd out_r, out_w, err_r, err_w, wake_r, wake_w;
  int pipe_error = make_pipe(out_r, out_w);
  if (pipe_error == 0) pipe_error = make_pipe(err_r, err_w);
  if (pipe_error == 0) pipe_error = make_pipe(wake_r, wake_w);
  if (pipe_error != 0) return fail(format(kFailedToRun, {program, error_text(pipe_error)}));
  // Only our read ends: the write ends become the child's own streams and must stay blocking.
  for (const Fd* r : {&out_r, &err_r}) ::fcntl(r->get(), F_SETFL, ::fcntl(r->get(), F_GETFL) | O_NONBLOCK);

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_w.get(), 2);
  // Descriptors opened elsewhere in the process without close-on-exec must not reach the child either.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attr;

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (child_path) {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0) env_store.emplace_back(*e);
    env_store.push_back("PATH=" + *child_path);
    envp.reserve(env_store.size() + 1);
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<char*> argv = argv_for(program, arguments);

  auto watch = start_watch();
  if (!watch) return fail(format(kFailedToRun, {program, watch.error()}));

  pid_t pid = -1;
  const int spawn_error =
      child_path ? spawn_on_path(&pid, program, *child_path, actions.get(), attr.get(), argv.data(), envp.data())
                 : ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  hand_over(**watch, spawn_error == 0, pid, std::move(wake_w));
  if (spawn_error != 0) return fail(format(kFailedToRun, {program, error_text(spawn_error)}));
  out_w.reset();
  err_w.reset();

  const Clock::time_point deadline = deadline_after(Clock::now(), timeout_ms);
  std::string out, err;
  char buf[65536];
  while (out_r.valid() || err_r.valid() || wake_r.valid()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      abandon_streams(std::move(out_r), std::move(err_r));
      return fail(format(kTimedOut, {program}));
    }
    pollfd fds[3];
    std::string* sinks[3];
    Fd* owners[3];
    nfds_t n = 0;
    auto watch_fd = [&](Fd& fd, std::string* sink) {
      if (!fd.valid()) return;
      fds[n] = {fd.get(), POLLIN, 0};
      sinks[n] = sink;
      owners[n] = &fd;
      ++n;
    };
    watch_fd(out_r, &out);
    watch_fd(err_r, &err);
    watch_fd(wake_r, nullptr);
    if (::poll(fds, n, poll_timeout(now, deadline)) < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      abandon_streams(std::move(out_r), std::move(err_r));
      return fail(format(kFailedToRun, {program, error_text(e)}));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (!sinks[i]) {
        // Only ever closed, never written: readiness means the reaper has the exit status.
        owners[i]->reset();
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        owners[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int e = errno;
        abandon_streams(std::move(out_r), std::move(err_r));
        return fail(format(kFailedToRun, {program, error_text(e)}));
      }
    }
  }

  int status;
  {
    std::lock_guard lock((*watch)->mutex);
    if ((*watch)->wait_error != 0) return fail(format(kFailedToRun, {program, error_text((*watch)->wait_error)}));
    status = (*watch)->status;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return lossy_utf8(out);
  const std::string err_text = lossy_utf8(err);
  return fail(format(kExitedWith, {program, exit_status_text(status), first_code_points(err_text, kStderrCodePoints)}));
}

}  // namespace

Result<std::string> run_with_timeout(std::string_view program, const std::vector<std::string>& arguments,
                                     std::uint64_t timeout_ms) {
  return run(program, arguments, nullptr, timeout_ms);
}

Result<std::string> run_with_timeout_path(std::string_view program, const std::vector<std::string>& arguments,
                                          std::string_view path, std::uint64_t timeout_ms) {
  const std::string child_path(path);
  return run(program, arguments, &child_path, timeout_ms);
}

Status open_url(std::string_view url) {
  const std::string program(url_opener_program());
  const std::vector<std::string> arguments{std::string(url)};
  std::vector<char*> argv = argv_for(program, arguments);

  FileActions actions;
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attr;

  auto watch = start_watch();
  if (!watch) return fail(format(kCouldNotOpenUrl, {watch.error()}));
  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  hand_over(**watch, spawn_error == 0, pid, Fd());
  if (spawn_error != 0) return fail(format(kCouldNotOpenUrl, {error_text(spawn_error)}));
  return ok_status();
}

std::string quote_shell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace support
