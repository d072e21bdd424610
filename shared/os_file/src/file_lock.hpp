#pragma once
// Advisory whole-file locks (flock). They belong to the open file description: a second open of
// the same file in this process conflicts with the first, and closing the descriptor releases
// the lock. fcntl locks would not do: they are per process, so a process could not test its own
// lock, and closing any descriptor of the file would drop them.

#include <sys/file.h>

#include <cerrno>

namespace korvane::os_file {

// flock(2) retried while a signal interrupts it; 0 or -1 with errno set.
inline int flock_retrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace korvane::os_file
