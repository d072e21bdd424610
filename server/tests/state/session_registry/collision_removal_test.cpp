#include <gtest/gtest.h>

#include "online_sessions_support.hpp"
#include "registry_test_support.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

// A store on a database file, as the service's registry has.
class FileStore final : public SessionStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::expected<void, std::string> write_transfer_totals(const AccountId&, std::uint64_t, std::uint64_t) override {
    return {};
  }
  std::expected<void, std::string> write_cloak_state(const AccountId&, bool) override { return {}; }
  const std::filesystem::path* database_path() const override { return &path_; }

 private:
  std::filesystem::path path_;
};

class RemovalCounter final : public SessionRemovalObserver {
 public:
  void session_removed(std::string_view name_key, const SessionHandle&) override { removed.emplace_back(name_key); }
  std::vector<std::string> removed;
};

class CollisionRemovalTest : public OnlineSessionQueues {
 protected:
  CollisionRemovalTest() { registry = SessionRegistry::create(store); }

  SessionHandle commit(std::uint8_t n, std::string name, std::optional<AccountId> user_id = std::nullopt,
                       std::uint64_t uploads = 0) {
    auto identity = identity_of(std::move(name), 1, user_id);
    identity.uploads_total = uploads;
    identity.downloads_total = uploads + 1;
    return commit_online(n, std::move(identity), std::nullopt, ipv4(192, 0, 2, n), 6400);
  }
  bool stop_raised(std::uint8_t n) { return receivers[n - 1]->stop_signal().borrow(); }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  db::MainDatabase database{"/tmp/korvane-collision-main.sqlite"};
};

TEST_F(CollisionRemovalTest, RemovesEveryEntryOfTheListedUsersAtOnce) {
  auto hook = std::make_shared<RecordingHook>();
  auto observer = std::make_shared<RemovalCounter>();
  auto ann = commit(1, "ann", account(1), 10);
  commit(2, "ann", account(1), 10);
  auto reserved = registry->reserve_additional_session("ann", session_id(3)).value();
  auto bob = commit(4, "bob");
  registry->install_lifecycle_hook(hook);
  registry->install_removal_observer(observer);
  const auto before = registry->revision().value();

  const std::vector<std::string> names{"ANN", "ann", "nobody"};
  {
    auto batch = registry->begin_collision_removal(names, database).value();
    EXPECT_EQ(batch.removals().size(), 3U);
    EXPECT_EQ(batch.removed_name_keys(), (std::vector<std::string>{"ann"}));
    // The reserved entry has no egress to stop.
    EXPECT_FALSE(batch.removals()[2].egress.has_value());
    ASSERT_EQ(batch.write_backs().size(), 1U);
    EXPECT_EQ(batch.write_backs()[0].user_id, account(1));
    EXPECT_EQ(batch.write_backs()[0].uploads_total, 10U);
    EXPECT_EQ(batch.write_backs()[0].downloads_total, 11U);
    registry->finish_collision_removal(std::move(batch));
  }

  EXPECT_FALSE(registry->snapshot_session(ann).value().has_value());
  EXPECT_FALSE(registry->is_name_in_registry("ann").value());
  EXPECT_FALSE(registry->has_session_of_user("ann", reserved).value());
  EXPECT_TRUE(stop_raised(1));
  EXPECT_TRUE(stop_raised(2));
  EXPECT_FALSE(stop_raised(4));
  EXPECT_GT(registry->revision().value(), before);
  // The installed index is the one without ann's sessions.
  const auto index = registry->published_index().value();
  EXPECT_EQ(index->find(index_key("ann", ann.id)), nullptr);
  EXPECT_NE(index->find(index_key("bob", bob.id)), nullptr);
  EXPECT_EQ(registry->count_distinct_online_users().value(), 1U);
  // Each committed session's logout is announced, the name's last as its last terminal, each as
  // ended by the collision (whose own removal tells the links); nothing is written back by the
  // registry itself.
  const auto events = hook->events();
  ASSERT_EQ(events.size(), 2U);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, LifecycleEvent::kLogout);
    EXPECT_EQ(events[i].identity.display_name, "ann");
    EXPECT_EQ(events[i].terminal, i == 1) << i;
    EXPECT_TRUE(events[i].ended_by_collision) << i;
  }
  EXPECT_EQ(events[0].handle, ann);
  EXPECT_TRUE(store->totals().empty());
  EXPECT_EQ(observer->removed, (std::vector<std::string>{"ann", "ann"}));
  // Sessions can use the name again.
  EXPECT_TRUE(registry->reserve_session("ann", session_id(9)).has_value());
}

// A full lifecycle queue costs the logouts, never the removal.
TEST_F(CollisionRemovalTest, ARefusedLogoutSlotStillRemovesTheSession) {
  auto hook = std::make_shared<RecordingHook>();
  auto ann = commit(1, "ann");
  registry->install_lifecycle_hook(hook);
  hook->refuse(true);
  const std::vector<std::string> names{"ann"};
  registry->finish_collision_removal(registry->begin_collision_removal(names, database).value());
  EXPECT_FALSE(registry->snapshot_session(ann).value().has_value());
  EXPECT_TRUE(stop_raised(1));
  EXPECT_TRUE(hook->events().empty());
}

TEST_F(CollisionRemovalTest, ReleasingTheBatchCompletesItAndAnEmptyBatchChangesNothing) {
  auto ann = commit(1, "ann");
  {
    const std::vector<std::string> names{"ann"};
    auto batch = registry->begin_collision_removal(names, database).value();
  }
  EXPECT_FALSE(registry->snapshot_session(ann).value().has_value());

  auto bob = commit(2, "bob");
  const auto revision = registry->revision().value();
  {
    const std::vector<std::string> names{"nobody"};
    auto batch = registry->begin_collision_removal(names, database).value();
    EXPECT_TRUE(batch.removals().empty());
  }
  EXPECT_EQ(registry->revision().value(), revision);
  EXPECT_TRUE(registry->snapshot_session(bob).value().has_value());
}

TEST_F(CollisionRemovalTest, AnAbandonedBatchRemovesNothingAndFreesTheRegistry) {
  auto ann = commit(1, "ann");
  const auto revision = registry->revision().value();
  const std::vector<std::string> names{"ann"};
  registry->abandon_collision_removal(registry->begin_collision_removal(names, database).value());
  EXPECT_TRUE(registry->snapshot_session(ann).value().has_value());
  EXPECT_FALSE(stop_raised(1));
  EXPECT_EQ(registry->revision().value(), revision);
  EXPECT_TRUE(registry->begin_collision_removal(names, database).has_value());
  EXPECT_FALSE(registry->snapshot_session(ann).value().has_value());
}

TEST_F(CollisionRemovalTest, RefusedWhileAListedUserIsBeingCleanedUp) {
  auto ann = commit(1, "ann");
  commit(2, "bob");
  auto prepared = registry->prepare_session_removal(ann, false, false).value();
  ASSERT_TRUE(prepared.has_value());

  const std::vector<std::string> names{"bob", "ann"};
  EXPECT_EQ(registry->begin_collision_removal(names, database).error(), SessionRegistryError::CleanupInProgress);
  // Nothing of the refused batch happened, and its locks are free again.
  EXPECT_FALSE(stop_raised(2));
  EXPECT_TRUE(registry->is_name_in_registry("bob").value());
  ASSERT_TRUE(registry->finish_session_removal(ann, std::move(*prepared)).has_value());
  EXPECT_TRUE(registry->begin_collision_removal(names, database).has_value());
}

TEST_F(CollisionRemovalTest, WriteBacksFollowTheRegistrysDatabase) {
  struct Case {
    const char* what;
    std::shared_ptr<SessionStore> store;
    std::filesystem::path given;
    std::optional<std::size_t> write_backs;  // none: refused
  };
  const Case cases[] = {
      {"no database", nullptr, "/tmp/anything.sqlite", 0},
      {"the same file", std::make_shared<FileStore>("/tmp/data/main.sqlite"), "/tmp/data/main.sqlite", 1},
      {"another file", std::make_shared<FileStore>("/tmp/data/main.sqlite"), "/tmp/other/main.sqlite", std::nullopt},
  };
  for (const auto& c : cases) {
    registry = SessionRegistry::create(c.store);
    receivers.clear();
    commit(1, "ann", account(1), 5);
    const std::vector<std::string> names{"ann"};
    auto batch = registry->begin_collision_removal(names, db::MainDatabase(c.given));
    if (!c.write_backs) {
      EXPECT_EQ(batch.error(), SessionRegistryError::TransferPersistenceFailed) << c.what;
      EXPECT_TRUE(registry->is_name_in_registry("ann").value()) << c.what;
      continue;
    }
    ASSERT_TRUE(batch.has_value()) << c.what;
    EXPECT_EQ(batch->write_backs().size(), *c.write_backs) << c.what;
  }
}

TEST_F(CollisionRemovalTest, AReservedEntryBetweenTerminalsStartsANewWriteBackRun) {
  commit(1, "ann", account(1), 3);
  registry->reserve_additional_session("ann", session_id(2)).value();
  commit(3, "ann", account(1), 3);
  const std::vector<std::string> names{"ann"};
  auto batch = registry->begin_collision_removal(names, database).value();
  EXPECT_EQ(batch.removals().size(), 3U);
  EXPECT_EQ(batch.write_backs().size(), 2U);
}

// Told why: each ended session reads the frame made for its text mode, then its end, in its
// egress; without a frame, or with an egress that takes no more, it is stopped instead.
TEST_F(CollisionRemovalTest, EachEndedSessionIsToldWhyBeforeItsEnd) {
  struct Case {
    const char* what;
    bool why;
    std::uint64_t byte_limit;  // the egress's byte budget: below a frame's charge it refuses
    bool utf8;
    bool told;
  };
  const Case cases[] = {
      {"a frame, CP932 text", true, 6400, false, true},
      {"a frame, UTF-8 text", true, 6400, true, true},
      {"no frame", false, 6400, false, false},
      {"an egress that takes no more", true, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    registry = SessionRegistry::create(store);
    receivers.clear();
    auto identity = identity_of("ann");
    identity.utf8_text = c.utf8;
    commit_online(1, std::move(identity), std::nullopt, ipv4(192, 0, 2, 1), c.byte_limit);
    const std::vector<std::string> names{"ann"};
    auto batch = registry->begin_collision_removal(names, database).value();
    if (c.why) {
      // Four bytes in place of a frame header, then the text.
      batch.say_why([](bool utf8) { return protocol::Bytes::from_string(std::string(utf8 ? "head" "utf-8" : "head" "cp932")); });
    }
    registry->finish_collision_removal(std::move(batch));
    EXPECT_FALSE(registry->is_name_in_registry("ann").value());
    EXPECT_EQ(stop_raised(1), !c.told);
    std::vector<EgressMessage::Kind> kinds;
    std::vector<std::string> payloads;
    while (auto message = receivers[0]->try_take()) {
      kinds.push_back(message->kind);
      for (const auto& frame : message->frames) payloads.emplace_back(frame.view().substr(4));
    }
    if (c.told) {
      EXPECT_EQ(kinds, (std::vector<EgressMessage::Kind>{EgressMessage::Kind::Frames, EgressMessage::Kind::Shutdown}));
      EXPECT_EQ(payloads, (std::vector<std::string>{c.utf8 ? "utf-8" : "cp932"}));
    }
  }
}

TEST_F(CollisionRemovalTest, ASessionWhoseTaskEndedIsReportedAndStillRemoved) {
  auto ann = commit(1, "ann");
  receivers[0].reset();
  const std::vector<std::string> names{"ann"};
  registry->finish_collision_removal(registry->begin_collision_removal(names, database).value());
  EXPECT_FALSE(registry->snapshot_session(ann).value().has_value());
}

}  // namespace
}  // namespace korvane::session_registry
