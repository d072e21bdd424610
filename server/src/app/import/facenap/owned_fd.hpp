#pragma once
// Owned file descriptors and directory streams of the FaceNap folder readers, closed on every
// path, and the error of the last failed system call. For this module's own sources.

#include <cerrno>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <unistd.h>

namespace korvane::facenap {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

inline std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace korvane::facenap
