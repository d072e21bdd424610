// The online users page over a real session registry: the folded-name order and its paging
// positions, one row per user from the primary session, the filter and the sorts with their
// row-count positions, and the context that any login or logout makes stale.

#include "admin/operations/management/lists/online_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "name_key.hpp"
#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::admin_management {
namespace {

using session_registry::SessionRegistry;
namespace registry_testing = session_registry::testing;

class OnlinePageTest : public ::testing::Test {
 protected:
  // A session of the user (another terminal when the user is already online).
  void online(const std::string& name, std::uint8_t n, std::uint8_t speed = 0, std::string software = "nap",
              session_registry::PeerAddress address = registry_testing::ipv4(192, 0, 2, 1)) {
    auto identity = registry_testing::identity_of(encoding::lowercase_chars(name));
    identity.display_name = name;
    identity.link_speed = speed;
    identity.secondary_text = std::move(software);
    identity.user_id = registry_testing::account(1);  // registered: a user may have several terminals
    if (address.family == session_registry::PeerAddress::Family::V4) {
      identity.ipv4_field = {1, address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]};
    }
    auto handle = registry->reserve_additional_session(identity.name_key, registry_testing::session_id(n)).value();
    ASSERT_TRUE(registry->commit_session(handle, registry_testing::commit_of(identity, address)));
  }
  ManagementPage<OnlineUserRow> page(ListRequest request) {
    auto read = read_online_users_page(*registry, request, "hub.example", open_nap_settings::kBuiltInLevelNames);
    EXPECT_TRUE(read);
    return read.value_or(ManagementPage<OnlineUserRow>{});
  }
  static std::vector<std::string> names(const ManagementPage<OnlineUserRow>& page) {
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row.name);
    return out;
  }
  // Every page of the list, following each next position with the page's own context.
  std::vector<std::string> walk(ListRequest request) {
    std::vector<std::string> all;
    for (int guard = 0; guard < 100; ++guard) {
      const auto current = page(request);
      for (const auto& name : names(current)) all.push_back(name);
      if (!current.next_position) break;
      request.cursor_context = current.context;
      request.cursor_position = current.next_position;
    }
    return all;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
};

using Names = std::vector<std::string>;

TEST_F(OnlinePageTest, AnEmptyRegistryGivesAnEmptyLastPage) {
  const auto empty = page(ListRequest{});
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total_count, 0u);
  EXPECT_FALSE(empty.next_position);
}

TEST_F(OnlinePageTest, FoldedNameOrderPagedByTheLastRowsKey) {
  online("carol", 1);
  online("Bob", 2);
  online("alice", 3);
  online("Dave", 4);
  online("alice", 5);  // a second terminal: still one row
  ListRequest request;
  request.limit = 2;
  const auto first = page(request);
  EXPECT_EQ(names(first), (Names{"alice", "Bob"}));
  EXPECT_EQ(first.total_count, 4u);
  ASSERT_TRUE(first.next_position);
  EXPECT_TRUE(first.next_position->starts_with(std::string("bob") + '\0'));
  EXPECT_EQ(walk(request), (Names{"alice", "Bob", "carol", "Dave"}));
  // Exactly `limit` rows left: the last page has no next position.
  request.cursor_context = first.context;
  request.cursor_position = first.next_position;
  EXPECT_FALSE(page(request).next_position);
}

TEST_F(OnlinePageTest, ARowIsTheUserWithItsPrimarySessionAndTerminalCount) {
  online("alice", 1, 7, "first", registry_testing::ipv4(10, 0, 0, 1));
  online("alice", 2, 8, "second");
  online("alice", 3, 8, "third");
  online("v6user", 4, 11, "x", registry_testing::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  online("mapped", 5, 0, "x", registry_testing::mapped_ipv4(192, 0, 2, 7));
  const auto all = page(ListRequest{});
  ASSERT_EQ(all.rows.size(), 3u);
  const auto& alice = all.rows[0];
  EXPECT_EQ(alice.terminal_count, 3u);
  EXPECT_EQ(alice.client_software, "first");
  EXPECT_EQ(alice.reported_speed, "Cable");
  EXPECT_EQ(alice.ip_address, "10.0.0.1");
  EXPECT_EQ(alice.level_name, "User");
  EXPECT_EQ(alice.server_name, "hub.example");
  EXPECT_EQ(alice.muzzled, false);
  EXPECT_EQ(all.rows[1].name, "mapped");
  EXPECT_EQ(all.rows[1].ip_address, std::nullopt);
  EXPECT_EQ(all.rows[2].reported_speed, "Unknown");
  EXPECT_EQ(all.rows[2].ip_address, "2001:db8::1");
}

TEST_F(OnlinePageTest, FilterMatchesTheWholeNameInLowerCase) {
  for (const auto& [name, n] : std::vector<std::pair<std::string, std::uint8_t>>{
           {"AbC", 1}, {"xabc", 2}, {"aXc", 3}, {"ac", 4}, {"ab", 5}}) {
    online(name, n);
  }
  const struct {
    std::string filter;
    Names expected;
  } cases[] = {{"ab*", {"ab", "AbC"}}, {"a?c", {"aXc", "AbC"}}, {"AC", {"ac"}}, {"zz*", {}}};
  for (const auto& c : cases) {
    ListRequest request;
    request.filter = c.filter;
    const auto filtered = page(request);
    auto got = names(filtered);
    std::sort(got.begin(), got.end());
    auto expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.filter;
    EXPECT_EQ(filtered.total_count, c.expected.size()) << c.filter;
  }
}

TEST_F(OnlinePageTest, SortsPageByRowCountWithTheOrderKeyAsTieBreak) {
  online("erin", 1, 8);    // DSL
  online("Bob", 2, 7);     // Cable
  online("alice", 3, 1);   // 14.4
  online("carol", 4, 4);   // 56K
  online("dave", 5, 0);    // Unknown
  online("Frank", 6, 8);   // DSL
  ListRequest request;
  request.limit = 2;
  request.sort = ListSort{"speed", ListDirection::Ascending};
  const auto first = page(request);
  EXPECT_EQ(first.next_position, "2");
  EXPECT_EQ(first.total_count, 6u);
  EXPECT_EQ(walk(request), (Names{"alice", "carol", "Bob", "erin", "Frank", "dave"}));
  request.sort = ListSort{"speed", ListDirection::Descending};
  EXPECT_EQ(walk(request), (Names{"dave", "erin", "Frank", "Bob", "carol", "alice"}));
  request.sort = ListSort{"name", ListDirection::Descending};
  EXPECT_EQ(walk(request), (Names{"Frank", "erin", "dave", "carol", "Bob", "alice"}));
  // A row-count position that is no count is stale.
  for (const std::string position : {"", "x", "-1", "++2", "18446744073709551616"}) {
    request.cursor_context = first.context;
    request.cursor_position = position;
    EXPECT_EQ(read_online_users_page(*registry, request, "hub", open_nap_settings::kBuiltInLevelNames),
              std::unexpected(PageError::Stale))
        << position;
  }
  request.cursor_position = "+4";
  EXPECT_EQ(names(page(request)), (Names{"Bob", "alice"}));
}

// The sort by address reads each user's address text; an IPv6 peer without an IPv4 field shows
// its own text, and the texts order bytewise ("10.0.0.10" before "10.0.0.2").
TEST_F(OnlinePageTest, SortsByAddressAcrossPages) {
  online("alice", 1, 0, "nap", registry_testing::ipv4(10, 0, 0, 2));
  online("bob", 2, 0, "nap", registry_testing::ipv4(192, 0, 2, 1));
  online("carol", 3, 0, "nap", registry_testing::ipv4(10, 0, 0, 10));
  online("dave", 4, 0, "nap", registry_testing::ipv4(10, 0, 0, 2));
  online("erin", 5, 0, "nap", registry_testing::ipv4(172, 16, 0, 1));
  ListRequest request;
  request.limit = 2;
  request.sort = ListSort{"ip", ListDirection::Ascending};
  EXPECT_EQ(walk(request), (Names{"carol", "alice", "dave", "erin", "bob"}));
  request.sort = ListSort{"ip", ListDirection::Descending};
  EXPECT_EQ(walk(request), (Names{"bob", "erin", "alice", "dave", "carol"}));
  const auto last = [&] {
    request.cursor_position = "4";
    request.cursor_context = page(ListRequest{}).context;
    return page(request);
  }();
  ASSERT_EQ(last.rows.size(), 1u);
  EXPECT_EQ(last.rows[0].ip_address, "10.0.0.10");
  EXPECT_FALSE(last.next_position);
}

TEST_F(OnlinePageTest, ALoginOrLogoutMakesTheContextStale) {
  online("alice", 1);
  online("bob", 2);
  ListRequest request;
  request.limit = 100;
  const auto before = page(request);
  request.cursor_context = before.context;
  request.cursor_position = std::string("alice") + '\0';
  EXPECT_TRUE(read_online_users_page(*registry, request, "hub", open_nap_settings::kBuiltInLevelNames));
  online("carol", 3);
  EXPECT_EQ(read_online_users_page(*registry, request, "hub", open_nap_settings::kBuiltInLevelNames),
            std::unexpected(PageError::Stale));
}

}  // namespace
}  // namespace korvane::admin_management
