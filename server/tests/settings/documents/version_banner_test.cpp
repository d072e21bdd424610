#include "settings/documents/version_banner.hpp"

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

TEST(VersionBanner, NamesTheBuild) {
  EXPECT_EQ(format_version_banner(), "KORVANE-SERVER 1.1.6 [2026/10/17]");
  EXPECT_EQ(format_version_line(), "\tversion: KORVANE-SERVER 1.1.6 [2026/10/17]");
  EXPECT_EQ(format_version_line().size(), 43u);
}

}  // namespace
}  // namespace korvane::open_nap_settings
