#include "app/process/data_root/data_root_directory.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>

namespace korvane::lib {

std::expected<std::filesystem::path, std::error_code> canonicalize_data_root(
    const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::filesystem::path(resolved.get());
}

std::expected<UniqueFd, std::error_code> open_canonical_directory(
    const std::filesystem::path& canonical) {
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return UniqueFd(fd);
}

}  // namespace korvane::lib
