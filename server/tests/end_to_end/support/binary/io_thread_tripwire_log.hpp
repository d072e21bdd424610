#pragma once
// The sanitized server's io-thread tripwire asked, for as long as the object lives, to append its
// reports to a file of the test's own. A report is written before the statement it names runs, so
// once a request's answer has come, a report of the request is already in the file.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "binary/scoped_environment.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::test_helpers {

class IoThreadTripwireLog {
 public:
  static constexpr std::string_view kReport = "KORVANE_IO_THREAD_SQLITE";

  IoThreadTripwireLog() : environment_("KORVANE_IO_THREAD_TRIPWIRE_LOG", path().native()) {}

  std::filesystem::path path() const { return dir_ / "tripwire.log"; }

  // Everything reported so far (empty while nothing is).
  std::string text() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool has_report() const { return text().find(kReport) != std::string::npos; }

 private:
  ScratchDir dir_;
  ScopedEnvironment environment_;
};

}  // namespace korvane::test_helpers
