// The filename block list from links: applied only while the link settings synchronise block
// lists, never from a relayed message, and one bad rule does not stop the rules after it.

#include "commands/linked/network_updates/block_list_updates.hpp"

#include "shares/filename_blocklist/filename_block_store.hpp"
#include "stored_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedBlockList : public StoredLinkedCommandsTest {
 protected:
  LinkedBlockList() {
    list = std::make_shared<filename_blocklist::FilenameBlockList>(filename_blocklist::new_filename_block_list(*database));
    context.server.filename_blocklist = list;
    change_link_settings([](auto& settings) { settings.sync_blocks = true; });
  }

  LinkEventDisposition apply(std::uint16_t type, std::string payload, LinkEventRoute route = LinkEventRoute::Direct) {
    return rt::block_on(runtime_,
                        apply_linked_block_list_update(context, event_of(type, std::move(payload), route)));
  }

  std::vector<std::string> rules() { return filename_blocklist::snapshot_filename_block_rules(*list).value().texts; }
  std::vector<std::string> stored() {
    return filename_blocklist::snapshot_filename_block_rules(
               filename_blocklist::load_filename_block_rules(*database).value())
        .value()
        .texts;
  }

  std::shared_ptr<filename_blocklist::FilenameBlockList> list;
};

TEST_F(LinkedBlockList, AClearThenRulesReplaceTheListAndItsStoredCopy) {
  ASSERT_TRUE(filename_blocklist::add_filename_block_rule(*list, "old rule").has_value());
  EXPECT_EQ(apply(kLinkedBlockListClearType, ""), LinkEventDisposition::Consumed);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "secret", LinkEventRoute::Broadcast), LinkEventDisposition::Applied);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "\x81"), LinkEventDisposition::Consumed);  // does not read: skipped
  EXPECT_EQ(apply(kLinkedBlockRuleType, ""), LinkEventDisposition::Consumed);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "x"), LinkEventDisposition::Consumed);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "private"), LinkEventDisposition::Consumed);
  EXPECT_EQ(rules(), (std::vector<std::string>{"secret", "private"}));
  EXPECT_EQ(stored(), rules());
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kLinkedBlockRuleTooShort) + "\n"});
}

TEST_F(LinkedBlockList, NothingChangesWhenSynchronisingIsOffOrTheMessageWasRelayed) {
  ASSERT_TRUE(filename_blocklist::add_filename_block_rule(*list, "kept").has_value());
  EXPECT_EQ(apply(kLinkedBlockListClearType, "", LinkEventRoute::Relayed), LinkEventDisposition::Consumed);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "added", LinkEventRoute::Relayed), LinkEventDisposition::Consumed);
  change_link_settings([](auto& settings) { settings.sync_blocks = false; });
  EXPECT_EQ(apply(kLinkedBlockListClearType, ""), LinkEventDisposition::Consumed);
  EXPECT_EQ(apply(kLinkedBlockRuleType, "added", LinkEventRoute::Broadcast), LinkEventDisposition::Applied);
  EXPECT_EQ(rules(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
