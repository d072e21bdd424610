// The extended report's text, its totals, its plan and this server's row.

#include "network/extended_report/report_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "network/extended_report/report_plan.hpp"
#include "network/extended_report/report_rows.hpp"
#include "settings/record/settings_construction.hpp"

namespace korvane::extended_report {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

ExtendedReportRow row(std::string name, std::int64_t users, std::int64_t slots, std::int64_t files,
                      std::uint64_t bytes, std::string op = "Admin", bool hub = false) {
  return ExtendedReportRow{std::move(name), 8888, users, slots, files, bytes, std::move(op), hub};
}

// The row's fields, for comparing rows in expectations.
auto fields(const ExtendedReportRow& r) {
  return std::make_tuple(r.name, r.port, r.first_counter, r.second_counter, r.third_counter, r.byte_total,
                         r.second_text, r.excluded);
}

std::string render_capturing(std::span<const ExtendedReportRow> rows, bool hide, std::string& err) {
  ::testing::internal::CaptureStderr();
  std::string text = render_extended_report(rows, hide);
  err = ::testing::internal::GetCapturedStderr();
  return text;
}

TEST(ExtendedReportText, ListsTheRowsInByteOrderUnderTheTotals) {
  const std::vector<ExtendedReportRow> rows{row("zeta.example", 3, 100, 40, 2 * kGiB),
                                            row("alpha.example", 1, 20, 5, kGiB - 1, ""),
                                            row("alpha", 2, 30, 6, 0)};
  std::string err;
  EXPECT_EQ(render_capturing(rows, true, err),
            "3 6 150 51 2\r\n"
            "alpha 8888 2 30 6 0 Admin\r\n"
            "alpha.example 8888 1 20 5 0 \r\n"
            "zeta.example 8888 3 100 40 2 Admin\r\n");
  EXPECT_EQ(err, "");
}

TEST(ExtendedReportText, HiddenAndUnencodableRowsStillCountInTheHeader) {
  struct Case {
    const char* what;
    std::vector<ExtendedReportRow> rows;
    bool hide;
    std::string text;
    std::string err;
  };
  const std::vector<Case> cases{
      {"only this server, small, hidden", {row("here", 1, 9, 2, 0)}, true, "0 1 9 2 0\r\n", ""},
      {"only this server, small, shown", {row("here", 1, 9, 2, 0)}, false, "1 1 9 2 0\r\nhere 8888 1 9 2 0 Admin\r\n", ""},
      {"a linked hub and a 5-slot server are hidden",
       {row("here", 1, 10, 0, 0), row("hub", 7, 50, 3, kGiB, "", true), row("small", 2, 5, 4, 0)},
       true,
       "1 10 65 7 1\r\nhere 8888 1 10 0 0 Admin\r\n",
       ""},
      {"two rows just under a GiB make one in the header",
       {row("a", 0, 10, 0, kGiB - 1), row("b", 0, 10, 0, kGiB - 1)},
       true,
       "2 0 20 0 1\r\na 8888 0 10 0 0 Admin\r\nb 8888 0 10 0 0 Admin\r\n",
       ""},
      {"a name without a CP932 form loses its row only",
       {row("here", 1, 10, 0, 0), row("\xF0\x9F\x98\x80", 4, 20, 9, 0)},
       true,
       "1 5 30 9 0\r\nhere 8888 1 10 0 0 Admin\r\n",
       "KORVANE_EXTENDED_REPORT_DEGRADED row-not-cp932\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(render_capturing(c.rows, c.hide, err), c.text) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST(ExtendedReportText, SumsStopAtTheLimitsInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<ExtendedReportRow> up{row("a", kMax, kMax, kMax, ~0ull), row("b", 1, 10, 2, 5)};
  EXPECT_EQ(sum_report_rows(up), (ReportTotals{kMax, kMax, kMax, ~0ull}));
  const std::vector<ExtendedReportRow> down{row("a", kMin, -1, kMin, 0), row("b", -5, 3, -1, 0)};
  EXPECT_EQ(sum_report_rows(down), (ReportTotals{kMin, 2, kMin, 0}));
  // The header shows the saturated sums.
  std::string err;
  EXPECT_TRUE(render_capturing(up, true, err).starts_with("2 9223372036854775807 9223372036854775807 "
                                                          "9223372036854775807 17179869183\r\n"));
}

TEST(ExtendedReportPlan, FollowsTheSettings) {
  auto settings = open_nap_settings::default_open_nap_settings("nap.example");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(plan_extended_report(*settings), std::nullopt);
  settings->extended_report_enabled = true;
  settings->extended_report_port = 1229;
  settings->display_name = "Shown";
  settings->listen_ipv6 = true;
  settings->endpoints = {{*bans::parse_ip_address("0.0.0.0"), 8888},
                         {*bans::parse_ip_address("192.0.2.1"), 7777}};
  auto plan = plan_extended_report(*settings);
  ASSERT_TRUE(plan.has_value());
  // The wildcards of both families, whatever specific addresses the client listens on.
  EXPECT_EQ(plan->addresses, (std::vector<open_nap_settings::ListenerEndpoint>{
                                 {*bans::parse_ip_address("0.0.0.0"), 1229},
                                 {*bans::parse_ip_address("::"), 1229}}));
  EXPECT_EQ(plan->local_name, "Shown");
  EXPECT_EQ(plan->local_port, 8888);
  EXPECT_TRUE(plan->hide);
  settings->extended_report_true_stats = true;
  settings->endpoints.clear();
  plan = plan_extended_report(*settings);
  EXPECT_EQ(plan->local_name, "nap.example");
  EXPECT_EQ(plan->local_port, 0);
  const std::vector<open_nap_settings::ListenerEndpoint> ipv4_only{{*bans::parse_ip_address("0.0.0.0"), 1229}};
  EXPECT_EQ(plan->addresses, ipv4_only);
  // Only IPv4 listener addresses: the IPv4 wildcard alone.
  settings->listen_ipv6 = false;
  settings->endpoints = {{*bans::parse_ip_address("192.0.2.1"), 7777}};
  EXPECT_EQ(plan_extended_report(*settings)->addresses, ipv4_only);
  settings->listen_ipv6 = true;
  EXPECT_EQ(plan_extended_report(*settings)->addresses, ipv4_only);
}

TEST(ExtendedReportRows, ThisServersRowFromTheLiveSources) {
  ExtendedReportPlan plan;
  plan.local_name = "here";
  plan.local_port = 8888;
  ReportRowSources sources;
  sources.users_online = [] { return std::optional<std::int64_t>(); };
  sources.session_capacity = [] { return ~0ull; };
  sources.console_nickname = [] { return std::string(); };
  ::testing::internal::CaptureStderr();
  const ExtendedReportRow local = local_report_row(plan, sources, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_EXTENDED_REPORT_DEGRADED local-share-totals\n");
  EXPECT_EQ(fields(local),
            fields(ExtendedReportRow{"here", 8888, 0, std::numeric_limits<std::int64_t>::max(), 0, 0, "", false}));
  sources.users_online = [] { return std::optional<std::int64_t>(4); };
  sources.console_nickname = [] { return std::string("Operator"); };
  sources.session_capacity = [] { return 100ull; };
  EXPECT_EQ(fields(local_report_row(plan, sources, ShareTotals{12, 3 * kGiB})),
            fields(ExtendedReportRow{"here", 8888, 4, 100, 12, 3 * kGiB, "Operator", false}));
}

}  // namespace
}  // namespace korvane::extended_report
