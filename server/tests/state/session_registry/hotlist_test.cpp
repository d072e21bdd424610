#include <gtest/gtest.h>

#include "registry_test_support.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class HotlistTest : public ::testing::Test {
 protected:
  SessionHandle online(std::string name, std::uint8_t n, std::uint8_t level = 1) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto identity = identity_of(name, level, account(static_cast<std::uint8_t>(name[0])));
    identity.display_name[0] = static_cast<char>(std::toupper(identity.display_name[0]));
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity)).has_value());
    return handle;
  }

  HotlistAddOutcome add(const SessionHandle& handle, std::string key, std::uint16_t limit = 0) {
    return registry->add_hotlist_entry(handle, key, "shown-" + key, limit).value();
  }

  std::vector<std::string> watcher_names(std::string_view key) {
    std::vector<std::string> names;
    const auto watchers = registry->hotlist_watchers_of_name(key).value();
    for (const auto& watcher : watchers) {
      names.push_back(watcher.display_name + ":" + watcher.shown_name);
    }
    return names;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
};

TEST_F(HotlistTest, AddAndRemoveChangeWhoIsToldAboutAUser) {
  auto ann = online("ann", 1);
  auto bob = online("bob", 2);
  EXPECT_EQ(add(ann, "cat"), HotlistAddOutcome(HotlistAdded{"shown-cat"}));
  EXPECT_EQ(add(ann, "cat"), HotlistAddOutcome(HotlistAlreadyListed{}));
  EXPECT_EQ(add(bob, "cat"), HotlistAddOutcome(HotlistAdded{"shown-cat"}));
  EXPECT_TRUE(registry->hotlist_contains_name("ann", "cat").value());

  const auto watchers = registry->hotlist_watchers_of_name("cat").value();
  ASSERT_EQ(watchers.size(), 2U);
  const auto& ann_watch = watchers[0].id == ann.id ? watchers[0] : watchers[1];
  EXPECT_EQ(ann_watch, (HotlistWatcher{.level = 1, .display_name = "Ann", .shown_name = "shown-cat", .id = ann.id,
                                       .generation = ann.generation, .utf8_text = false}));

  EXPECT_EQ(registry->remove_hotlist_entry(ann, "cat").value(), HotlistRemoval::Removed);
  EXPECT_EQ(registry->remove_hotlist_entry(ann, "cat").value(), HotlistRemoval::NotListed);
  EXPECT_EQ(watcher_names("cat"), std::vector<std::string>{"Bob:shown-cat"});
  EXPECT_FALSE(registry->hotlist_contains_name("ann", "cat").value());
  EXPECT_FALSE(registry->hotlist_contains_name("nobody", "cat").value());

  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(add(reserved, "cat"), HotlistAddOutcome(HotlistNoSession{}));
  EXPECT_EQ(registry->remove_hotlist_entry(reserved, "cat").value(), HotlistRemoval::NoSession);
}

// Whether anyone lists a name is kept apart from the sessions' own lists: it must follow every
// record that comes or goes, or a watcher is missed once another one has gone.
TEST_F(HotlistTest, WatchersAreStillFoundAfterOtherWatchersLeftOrRemovedTheName) {
  auto ann = online("ann", 1);
  auto bob = online("bob", 2);
  auto cy = online("cy", 3);
  add(ann, "cat");
  add(bob, "cat");
  add(cy, "dog");
  ASSERT_TRUE(registry->unregister_session(ann, false).has_value());
  EXPECT_EQ(watcher_names("cat"), std::vector<std::string>{"Bob:shown-cat"});
  EXPECT_EQ(registry->remove_hotlist_entry(bob, "cat").value(), HotlistRemoval::Removed);
  EXPECT_TRUE(watcher_names("cat").empty());
  EXPECT_EQ(watcher_names("dog"), std::vector<std::string>{"Cy:shown-dog"});
  add(bob, "cat");
  EXPECT_EQ(watcher_names("cat"), std::vector<std::string>{"Bob:shown-cat"});
  ASSERT_TRUE(registry->unregister_session(bob, false).has_value());
  auto bob2 = online("bob", 4);
  EXPECT_TRUE(watcher_names("cat").empty());
  add(bob2, "cat");
  EXPECT_EQ(watcher_names("cat"), std::vector<std::string>{"Bob:shown-cat"});
}

// A caller asks this once instead of looking up each of many names: it must say yes while any
// live session lists any name, or that caller's watchers are never told.
TEST_F(HotlistTest, WhetherAnyHotListNamesAnyoneFollowsEveryListing) {
  const auto listed = [&] { return registry->any_hotlist_listing().value(); };
  EXPECT_FALSE(listed());
  auto ann = online("ann", 1);
  auto bob = online("bob", 2);
  add(ann, "cat");
  EXPECT_TRUE(listed());
  add(bob, "cat");
  EXPECT_EQ(registry->remove_hotlist_entry(ann, "cat").value(), HotlistRemoval::Removed);
  EXPECT_TRUE(listed());
  ASSERT_TRUE(registry->unregister_session(bob, false).has_value());
  EXPECT_FALSE(listed());
  add(ann, "dog");
  EXPECT_TRUE(listed());
}

TEST_F(HotlistTest, TheLimitHoldsForLeechesAndUsersOnly) {
  struct Case {
    std::uint8_t level;
    std::uint16_t limit;
    bool third_added;
  };
  const Case cases[] = {{0, 2, false}, {1, 2, false}, {kLevelModerator, 2, true}, {1, 0, true}, {1, 3, true}};
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    auto handle = online("user" + std::to_string(n), n, c.level);
    ++n;
    ASSERT_TRUE(std::holds_alternative<HotlistAdded>(add(handle, "a", c.limit)));
    ASSERT_TRUE(std::holds_alternative<HotlistAdded>(add(handle, "b", c.limit)));
    const auto third = add(handle, "c", c.limit);
    EXPECT_EQ(std::holds_alternative<HotlistAdded>(third), c.third_added) << int(c.level) << " " << c.limit;
    if (!c.third_added) {
      EXPECT_TRUE(std::holds_alternative<HotlistLimitReached>(third));
    }
  }
}

TEST_F(HotlistTest, WatchersAreOtherUsersSessionsEachOnce) {
  auto ann1 = online("ann", 1);
  auto ann2 = online("ann", 2);
  auto cat = online("cat", 3);
  (void)add(ann1, "cat");
  (void)add(ann2, "cat");
  (void)add(cat, "cat");  // a user never watches himself
  EXPECT_EQ(watcher_names("cat"), (std::vector<std::string>{"Ann:shown-cat", "Ann:shown-cat"}));
  // A terminal in cleanup no longer watches.
  ASSERT_TRUE(registry->prepare_session_removal(ann2, false, false).has_value());
  EXPECT_EQ(watcher_names("cat"), std::vector<std::string>{"Ann:shown-cat"});
}

TEST_F(HotlistTest, IgnoreListsAreNewestFirstWithTheirLimit) {
  auto ann = online("ann", 1);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(registry->add_ignored_name(ann, name, std::nullopt).value(), IgnoreListChange::Added);
  }
  EXPECT_EQ(*registry->ignore_list_of_session(ann).value(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(registry->add_ignored_name(ann, "b", 3).value(), IgnoreListChange::AlreadyIgnored);
  EXPECT_EQ(registry->add_ignored_name(ann, "d", 3).value(), IgnoreListChange::LimitReached);
  EXPECT_EQ(registry->add_ignored_name(ann, "d", 4).value(), IgnoreListChange::Added);

  auto before = registry->snapshot_session(ann).value();
  EXPECT_EQ(registry->remove_ignored_name(ann, "b").value(), IgnoreListChange::Removed);
  EXPECT_EQ(*registry->ignore_list_of_session(ann).value(), (std::vector<std::string>{"d", "c", "a"}));
  EXPECT_EQ(before->ignore_list->size(), 4U);  // the snapshot keeps the list it saw
  EXPECT_EQ(registry->remove_ignored_name(ann, "b").value(), IgnoreListChange::NotIgnored);

  auto bob = online("bob", 2);
  EXPECT_EQ(registry->remove_ignored_name(bob, "x").value(), IgnoreListChange::NotIgnored);
  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(registry->add_ignored_name(reserved, "x", std::nullopt).error(), SessionRegistryError::ReservationNotFound);
  EXPECT_EQ(registry->ignore_list_of_session(reserved).error(), SessionRegistryError::ReservationNotFound);
}

TEST_F(HotlistTest, AnEditOfOneUsersListLeavesTheOtherUsersListsEmpty) {
  auto ann = online("ann", 1);
  auto bob = online("bob", 2);
  ASSERT_TRUE(registry->add_ignored_name(ann, "cat", std::nullopt).has_value());
  EXPECT_EQ(*registry->ignore_list_of_session(ann).value(), std::vector<std::string>{"cat"});
  EXPECT_TRUE(registry->ignore_list_of_session(bob).value()->empty());
  EXPECT_FALSE(registry->user_ignores_name("bob", "Cat").value());
  // A user who logs in later starts empty as well.
  auto dan = online("dan", 3);
  EXPECT_TRUE(registry->ignore_list_of_session(dan).value()->empty());
}

TEST_F(HotlistTest, OneTerminalThatIgnoresTheSenderIsEnough) {
  auto ann1 = online("ann", 1);
  auto ann2 = online("ann", 2);
  ASSERT_TRUE(registry->add_ignored_name(ann2, "bob", std::nullopt).has_value());
  EXPECT_EQ(*registry->ignore_list_of_session(ann1).value(), std::vector<std::string>{"bob"});  // the user's list
  EXPECT_TRUE(registry->user_ignores_name("ann", "Bob").value());
  EXPECT_FALSE(registry->user_ignores_name("ann", "Cat").value());
  EXPECT_FALSE(registry->user_ignores_name("nobody", "Bob").value());
  // A terminal in cleanup still counts.
  ASSERT_TRUE(registry->prepare_session_removal(ann2, false, false).has_value());
  EXPECT_TRUE(registry->user_ignores_name("ann", "BOB").value());
}

// The ignore list belongs to the user: every session of the user sees each change, the limit
// counts the user's list, a session that joins while another is online takes the list over,
// and the list goes with the user's last session.
TEST_F(HotlistTest, TheIgnoreListFollowsTheUserAcrossSessionsAndAReconnect) {
  auto ann1 = online("ann", 1);
  auto ann2 = online("ann", 2);
  const auto list_of = [&](const SessionHandle& handle) { return *registry->ignore_list_of_session(handle).value(); };
  using Names = std::vector<std::string>;

  EXPECT_EQ(registry->add_ignored_name(ann1, "bob", 2).value(), IgnoreListChange::Added);
  EXPECT_EQ(registry->add_ignored_name(ann2, "cat", 2).value(), IgnoreListChange::Added);
  EXPECT_EQ(list_of(ann1), (Names{"cat", "bob"}));
  EXPECT_EQ(list_of(ann2), (Names{"cat", "bob"}));
  EXPECT_EQ(registry->add_ignored_name(ann1, "cat", 2).value(), IgnoreListChange::AlreadyIgnored);
  EXPECT_EQ(registry->add_ignored_name(ann1, "dan", 2).value(), IgnoreListChange::LimitReached);
  EXPECT_EQ(list_of(ann2), (Names{"cat", "bob"}));  // the refused add changed nothing
  EXPECT_EQ(registry->remove_ignored_name(ann2, "cat").value(), IgnoreListChange::Removed);
  EXPECT_EQ(list_of(ann1), Names{"bob"});

  // Session 1 logs out and back in while session 2 stays: the list is still there.
  ASSERT_TRUE(registry->unregister_session(ann1, false).has_value());
  auto ann3 = online("ann", 3);
  EXPECT_EQ(list_of(ann3), Names{"bob"});
  EXPECT_TRUE(registry->user_ignores_name("ann", "bob").value());

  EXPECT_EQ(registry->clear_ignore_list(ann3).value(), 1U);
  EXPECT_TRUE(list_of(ann2).empty());
  EXPECT_EQ(registry->add_ignored_name(ann2, "eve", std::nullopt).value(), IgnoreListChange::Added);

  // With the last session the list goes; another user's list was never touched.
  auto cy = online("cy", 4);
  ASSERT_TRUE(registry->unregister_session(ann2, false).has_value());
  ASSERT_TRUE(registry->unregister_session(ann3, false).has_value());
  auto ann4 = online("ann", 5);
  EXPECT_TRUE(list_of(ann4).empty());
  EXPECT_TRUE(list_of(cy).empty());
}

TEST_F(HotlistTest, APoisonedLockChangesNothing) {
  auto ann = online("ann", 1);
  registry->poison_state_for_test();
  EXPECT_EQ(registry->add_hotlist_entry(ann, "x", "x", 0).error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->add_ignored_name(ann, "x", std::nullopt).error(), SessionRegistryError::LockPoisoned);
  EXPECT_EQ(registry->hotlist_watchers_of_name("x").error(), SessionRegistryError::LockPoisoned);
}

}  // namespace
}  // namespace korvane::session_registry
