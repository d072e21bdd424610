#include "links/services/link_snapshots.hpp"

#include <gtest/gtest.h>

#include "linked_runtime_fixture.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_services {
namespace {

using testing::announced;

class LinkSnapshotsTest : public testing::LinkedRuntimeTest {
 protected:
  template <class Result>
  Result run(rt::Awaitable<Result> body) {
    return rt::block_on(threads, std::move(body));
  }
};

TEST_F(LinkSnapshotsTest, WithoutLinksOrConfiguredServersEveryListIsEmpty) {
  EXPECT_TRUE(run(linked_server_rows(runtime())).empty());
  EXPECT_TRUE(run(list_registry_pairs(runtime())).empty());
  EXPECT_TRUE(run(attached_user_keys(runtime())).empty());
  EXPECT_TRUE(run(attached_user_records(runtime())).empty());
  EXPECT_TRUE(run(registry_with_sessions(runtime())).empty());
  EXPECT_TRUE(run(list_link_routes(runtime())).empty());
  EXPECT_TRUE(run(list_filtered_registry_rows(runtime())).empty());
}

// A announces 7 under itself and 8 under 7, and 9 under a link id nobody announced; B stands
// alone. Rows go link by link, each followed by what it announced, each of those with its parent.
TEST_F(LinkSnapshotsTest, RowsFollowEachDirectLinkWithTheServersBehindItAndTheirParents) {
  link("[a.example]:8888", announced("a.example", 40), 4);
  link("[b.example]:8888", announced("b.example", 50), 5);
  behind("[a.example]:8888", {announced("seven.example", 7, 40), announced("eight.example", 8, 7),
                              announced("nine.example", 9, 99)});
  const std::vector<LinkedServerRow> rows = run(linked_server_rows(runtime()));
  struct Expected {
    std::string host;
    LinkGeneration generation;
    std::optional<std::string> through;
  };
  const std::vector<Expected> expected{{"a.example", 4, std::nullopt},
                                       {"seven.example", 4, "a.example"},
                                       {"eight.example", 4, "seven.example"},
                                       {"nine.example", 4, "a.example"},
                                       {"b.example", 5, std::nullopt}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].server.host, expected[i].host) << i;
    EXPECT_EQ(rows[i].generation, expected[i].generation) << i;
    EXPECT_EQ(rows[i].reached_through, expected[i].through) << i;
  }
  const std::vector<LinkRegistryPair> pairs = run(list_registry_pairs(runtime()));
  ASSERT_EQ(pairs.size(), rows.size());
  EXPECT_EQ(pairs[2], (LinkRegistryPair{"eight.example", "name-eight.example"}));
}

TEST_F(LinkSnapshotsTest, ARouteToAServerBehindANeighbourNamesTheNeighbour) {
  link("[b.example]:8888", announced("b.example", 50), 5);
  link("[a.example]:8888", announced("a.example", 40), 4);
  behind("[a.example]:8888", {announced("far.example", 45, 40)});
  const std::vector<LinkRoutePair> routes = run(list_link_routes(runtime()));
  const std::vector<LinkRoutePair> expected{
      {40, "[a.example]:8888"}, {45, "[a.example]:8888"}, {50, "[b.example]:8888"}};
  EXPECT_EQ(routes, expected);
}

TEST_F(LinkSnapshotsTest, ARowCarriesItsSessionOnlyWhileTheLinkStateHoldsThatGeneration) {
  link("[a.example]:8888", announced("a.example", 40), 4, server_link::LinkSessionState::InitialSync);
  link("[b.example]:8888", announced("b.example", 50), 5);
  // B's session was replaced by a newer attempt the directory has not seen yet.
  {
    auto state = runtime()->link_state().try_lock();
    (*state)->sessions.at("[b.example]:8888").generation = 6;
  }
  const std::vector<RegistrySessionRow> rows = run(registry_with_sessions(runtime()));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].session);
  EXPECT_EQ(*rows[0].session, (LinkSessionView{4, 1, 0, 0}));
  EXPECT_EQ(rows[1].row.server.host, "b.example");
  EXPECT_FALSE(rows[1].session);
}

TEST_F(LinkSnapshotsTest, TheConfiguredServersAreListedWithTheRowOfTheirLinkWhenLinked) {
  ASSERT_NO_FATAL_FAILURE(configure("a.example", 8888));
  ASSERT_NO_FATAL_FAILURE(configure("c.example", 9999));
  link("[a.example]:8888", announced("a.example", 40), 4);
  const std::vector<FilteredRegistryRow> rows = run(list_filtered_registry_rows(runtime()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "[a.example]:8888");
  ASSERT_TRUE(rows[0].entry);
  EXPECT_EQ(rows[0].entry->server.link_id, 40);
  EXPECT_EQ(rows[1].name, "[c.example]:9999");
  EXPECT_FALSE(rows[1].entry);
}

}  // namespace
}  // namespace korvane::link_services
