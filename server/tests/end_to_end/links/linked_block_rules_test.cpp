// Two real servers linked: the state the listener (127.0.0.2) sends the dialer (127.0.0.1) on the
// link it accepted carries the listener's filename block rules (a clear, then one rule each).
// The dialer takes them in place of its own rules while its link settings let it keep the block
// lists in step, and keeps its own list when they do not.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_whois.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace linked_block_rules_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);

// The block-list link setting and the rules given, stored in order.
void keep_block_rules(const db::MainDatabase& database, bool sync_blocks, const std::vector<std::string_view>& rules) {
  auto writer = database.writer();
  ASSERT_TRUE(writer);
  const std::string setting = std::string("UPDATE server_link_settings SET sync_blocks = ") + (sync_blocks ? "1" : "0");
  ASSERT_TRUE(db::execute_statement(*writer, setting).has_value());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string insert = "INSERT INTO filename_block_rules (sort_order, rule_text) VALUES (" +
                               std::to_string(i) + ", '" + std::string(rules[i]) + "')";
    ASSERT_TRUE(db::execute_statement(*writer, insert).has_value());
  }
}

struct BlockRulesCase {
  const char* name;
  bool dialer_syncs;
  bool listener_syncs;
  const char* dialer_rules;  // the dialer's list once it has committed the listener's state
};

class LinkedBlockRulesTest : public LinkedPairFixture, public ::testing::WithParamInterface<BlockRulesCase> {};

TEST_P(LinkedBlockRulesTest, TheDialersListAfterTheListenersState) {
  const BlockRulesCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
    keep_block_rules(database, c.dialer_syncs, {"own rule"});
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
    keep_block_rules(database, c.listener_syncs, {"forbidden", "secret stuff"});
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  // The dialer knows the listener's users only once it has committed the listener's state, whose
  // block rules came before its users.
  ASSERT_TRUE(whois_until(*dialer.observer, listener.observer_name, 604, kWait)) << both_stderr();
  const HttpAnswer read = get_settings_family(dialer.admin_port_held.port(), "filename-blocklist");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find(std::string(R"("rules":)") + c.dialer_rules), std::string::npos)
      << read.body << "\n" << both_stderr();
  // The listener sent, it did not take: its own list is as it was.
  const HttpAnswer own = get_settings_family(listener.admin_port_held.port(), "filename-blocklist");
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_NE(own.body.find(R"("rules":["forbidden","secret stuff"])"), std::string::npos) << own.body;
}

INSTANTIATE_TEST_SUITE_P(
    SyncSettings, LinkedBlockRulesTest,
    ::testing::Values(BlockRulesCase{"BothInStep", true, true, R"(["forbidden","secret stuff"])"},
                      BlockRulesCase{"DialerKeepsItsOwn", false, true, R"(["own rule"])"},
                      BlockRulesCase{"ListenerSendsNone", true, false, R"(["own rule"])"}),
    [](const ::testing::TestParamInfo<BlockRulesCase>& info) { return std::string(info.param.name); });

}  // namespace linked_block_rules_end_to_end
}  // namespace korvane::end_to_end
