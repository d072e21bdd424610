#include "links/sessions/network_build/network_build.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

TEST(NetworkBuild, OnlyTheExactTwoBytesNameABuild) {
  struct Case {
    std::string text;
    NetworkBuild build;
  };
  const Case cases[] = {
      {"18", NetworkBuild::Build18}, {"19", NetworkBuild::Build19},   {"17", NetworkBuild::Unsupported},
      {"20", NetworkBuild::Unsupported}, {"91", NetworkBuild::Unsupported}, {"81", NetworkBuild::Unsupported},
      {"", NetworkBuild::Unsupported},   {"1", NetworkBuild::Unsupported},  {"180", NetworkBuild::Unsupported},
      {"018", NetworkBuild::Unsupported}, {" 18", NetworkBuild::Unsupported}, {"18 ", NetworkBuild::Unsupported},
      {"19\n", NetworkBuild::Unsupported}, {"ab", NetworkBuild::Unsupported},
      {std::string("1\0", 2), NetworkBuild::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_network_build(c.text), c.build) << '"' << c.text << '"';
  EXPECT_EQ(network_build_text(NetworkBuild::Build18), "18");
  EXPECT_EQ(network_build_text(NetworkBuild::Build19), "19");
}

TEST(NetworkBuild, TheRefusalLineShowsControlCharactersAsSpaces) {
  EXPECT_EQ(unsupported_network_build_line("peer.example", 8888, "1\t\x7f" "9\xc2\x85x\xc2\xa0\n"),
            "KORVANE_SERVER_LINK_REJECTED error_id=unsupported-network-build host=peer.example port=8888 "
            "network_build=1  9 x\xc2\xa0 \n");
}

}  // namespace
}  // namespace korvane::server_link
