#pragma once

#include <functional>
#include <string>

typedef struct _GSocketService GSocketService;

namespace shell {

// Single instance without a session bus. GApplication only finds a running copy over D-Bus and
// silently makes every launch primary when no bus runs, so the primary also holds a lock file in
// the user's runtime directory and listens on a Unix socket beside it; a later launch that cannot
// take the lock knocks on the socket and ends.
class InstanceLock {
public:
  explicit InstanceLock(std::string identifier);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process is the primary instance (the lock is ours).
  bool acquire();
  // Primary: calls `on_knock` on the main loop for every later launch.
  void listen(std::function<void()> on_knock);
  // Secondary: tells the primary to show its window; waits at most about two seconds.
  bool knock() const;

private:
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  GSocketService* service_ = nullptr;
  std::function<void()> on_knock_;
};

}  // namespace shell
