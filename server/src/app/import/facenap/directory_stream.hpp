#pragma once
// Directory streams of the FaceNap folder readers, closed on every path, and the error of the
// last failed system call. For this module's own sources; descriptors are os_file::UniqueFd.

#include <cerrno>
#include <system_error>

#include <dirent.h>

namespace korvane::facenap {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

inline std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace korvane::facenap
