#pragma once
// Configuration documents for the key readers' tests, read from small CP932 texts through the
// INI reader, so that the readers see the document and key index a real file gives them.

#include <string>

#include <gtest/gtest.h>

#include "app/import/facenap/file_readers/config_file.hpp"

namespace korvane::facenap::testing {

// The lines joined with CR LF and read; a fixture the reader refuses fails the test.
inline FaceNapConfig config_of(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  auto parsed = parse_facenap_config(bytes);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : config_error_text(parsed.error()));
  return parsed ? std::move(*parsed) : FaceNapConfig{};
}

}  // namespace korvane::facenap::testing
