#pragma once
// A scratch generation directory for share database tests, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shares/repository/share_repository.hpp"

namespace korvane::shares::test_support {

class ShareScratchDir {
 public:
  ShareScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-share-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ShareScratchDir(const ShareScratchDir&) = delete;
  ShareScratchDir& operator=(const ShareScratchDir&) = delete;
  ~ShareScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path database() const { return path_ / "shares.sqlite"; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::shares::test_support
