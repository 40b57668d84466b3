/*
 * Keeps one running copy per identifier. The primary holds an exclusive flock on a lock file in
 * the user runtime directory and serves a Unix socket beside it. A later process that fails
 * acquire connects to that socket. Each accepted connection is closed at once and reported through
 * the stored callback. acquire must come before listen, which does nothing without the lock.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace shell {

InstanceLock::InstanceLock(std::string identifier) {
  const std::string dir = g_get_user_runtime_dir();
  lock_path_ = dir + "/" + identifier + ".lock";
  socket_path_ = dir + "/" + identifier + ".sock";
}

InstanceLock::~InstanceLock() {
  if (service_) {
    g_socket_service_stop(service_);
    g_object_unref(service_);
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool InstanceLock::acquire() {
  lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return true;  // no usable runtime directory: nothing to coordinate with
  // LOCK_NB makes a held lock fail at once instead of waiting; the lock lasts while lock_fd_ stays
  // open, and the destructor closes it.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  close(lock_fd_);
  lock_fd_ = -1;
  return false;
}

namespace {

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

}  // namespace

void InstanceLock::listen(std::function<void()> on_knock) {
  if (lock_fd_ < 0) return;
  on_knock_ = std::move(on_knock);
  unlink(socket_path_.c_str());  // left by an earlier primary that ended without cleaning up
  GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
  service_ = g_socket_service_new();
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_object_unref(service_);
    service_ = nullptr;
  } else {
    // The socket file exists only after the address is added, so the owner-only mode is set here.
    chmod(socket_path_.c_str(), 0600);
    // The callback gets the address of the member, so the object must outlive the service; the
    // destructor stops the service first.
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), &on_knock_);
    g_socket_service_start(service_);
  }
  g_object_unref(address);
}

bool InstanceLock::knock() const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path must fit sun_path with its terminating zero, or no connection is tried.
  if (socket_path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // The primary may still be starting and not listen yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Each attempt opens a fresh socket and closes it at once; a successful connect is the whole
    // message.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (connected) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Retries in 50 ms steps until about two seconds have passed since the first attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace shell
