#include "commands/motd/motd_template.hpp"

#include <gtest/gtest.h>

namespace korvane::server_motd {
namespace {

MotdContext sample_context() {
  MotdContext c;
  c.stats_available = true;
  c.users_local = 4;
  c.files_local = 9;
  c.bytes_local = 5ull << 30;
  c.users = 3;
  c.files = 1234567;
  c.bytes = 1610612736;  // 1.5 GiB
  c.max_users = 1000;
  c.max_users_total = 3000;
  c.servers = 2;
  c.level_number = 3;
  c.user = "alice";
  c.server = "nap.example";
  c.level = "Admin";
  c.client = "korvane-client 2";
  c.share_limits = {"10", "", "500"};
  c.console = "Console-1";
  c.connections = 77;
  c.transfers = 4500;
  c.searches = 1000000;
  c.memory = 123456789;
  c.speed = 6;
  return c;
}

TEST(RenderMotdTemplate, ExpandsVariables) {
  const MotdContext c = sample_context();
  const struct {
    std::string_view line;
    std::string_view expanded;
  } cases[] = {
      {"hello $user$ welcome", "hello alice welcome"},
      {"$USER$", "$USER$"},  // names are case-sensitive
      {"$$", "$$"},
      {"costs 5$", "costs 5$"},
      {"$foo$user$", "$fooalice"},  // an unknown name's closing "$" opens the next variable
      {"$user", "$user"},
      {"$server$ / $level$ ($levelnum$) via $client$", "nap.example / Admin (3) via korvane-client 2"},
      {"$speed$", "ISDN-128K"},
      {"min $minshare$ max $maxshare$ size $minsharesize$", "min 10 max 500 size  MB"},
      {"$maxusers$/$maxusers_total$ on $servers$", "1000/3000 on 2"},
      {"$version$", "KORVANE-SERVER 1.1.6 [2026/10/17]"},
      {"$build$", "6"},
      {"$console$", "Console-1"},
      {"$users$ $users_local$ $files$ $files_local$", "3 4 1234567 9"},
      {"$files_ex$ $files_local_ex$", "1.234.567 9"},
      {"$gb$ $gb_ex$ $gb_local$ $gb_local_ex$", "1 1 5 5"},
      {"$connections$ $memory$ $memory_ex$", "77 123456789 123.456.789"},
      {"$avgfiles$ $avggig$ $avgfiles_local$ $avggig_local$", "411.522 0 2 1"},
      {"$transfers$ $searches$", "4.500 1.000.000"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(render_motd_template(c, tc.line), tc.expanded) << tc.line;
  }
}

TEST(RenderMotdTemplate, StatisticsReadZeroWhenNotGathered) {
  MotdContext c = sample_context();
  c.stats_available = false;
  EXPECT_EQ(render_motd_template(c, "$users$ $files_ex$ $gb$ $maxusers$ $servers$ $avgfiles$"),
            "0 0 0 0 0 0");
  EXPECT_EQ(render_motd_template(c, "$connections$ $transfers$ $searches$ $memory$"),
            "77 4.500 1.000.000 123456789");
}

TEST(RenderMotdTemplate, EdgeValues) {
  MotdContext c = sample_context();
  c.users = 0;
  c.files = 999;
  EXPECT_EQ(render_motd_template(c, "$avgfiles$ $avggig$ $files_ex$"), "0 0 999");
  for (const std::uint8_t speed : {0, 11, 255}) {
    c.speed = speed;
    EXPECT_EQ(render_motd_template(c, "$speed$"), "Unknown") << int(speed);
  }
  c.speed = 10;
  EXPECT_EQ(render_motd_template(c, "$speed$"), "T3");
}

TEST(MotdUsesStatistics, OnlyTheStatisticsVariablesCount) {
  EXPECT_TRUE(motd_uses_statistics("we have $users$ users"));
  EXPECT_TRUE(motd_uses_statistics("$avggig_local$"));
  EXPECT_FALSE(motd_uses_statistics("hi $user$, $connections$ $users"));
  EXPECT_FALSE(motd_uses_statistics(""));
  // The name must stand between two dollar signs; a bare or half-marked occurrence before it
  // does not hide a marked one after it.
  EXPECT_TRUE(motd_uses_statistics("users and files: $files$"));
  EXPECT_TRUE(motd_uses_statistics("$$gb$$"));
  EXPECT_FALSE(motd_uses_statistics("users$ $files gb"));
  EXPECT_FALSE(motd_uses_statistics("$gb_exx$ $servers"));
}

}  // namespace
}  // namespace korvane::server_motd
