#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class FakeProvider final : public ShareCountProvider {
 public:
  std::optional<std::map<SessionHandle, std::uint64_t>> read_share_counts(const std::vector<SessionHandle>& keys) override {
    asked += 1;
    last_keys = keys;
    return counts;
  }
  std::optional<std::vector<SessionHandle>> read_share_holders(std::string_view, std::string_view) override {
    return holders;
  }
  std::optional<std::map<SessionHandle, std::uint64_t>> counts;
  std::optional<std::vector<SessionHandle>> holders;
  std::vector<SessionHandle> last_keys;
  int asked = 0;
};

class LookupsTest : public ::testing::Test {
 protected:
  SessionHandle online(std::string name, std::uint8_t n, std::uint16_t port = 6699, std::uint8_t level = 1,
                       std::uint64_t shares = 0, PeerAddress address = ipv4(192, 0, 2, 1)) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto identity = identity_of(name, level, account(1));
    identity.data_port = port;
    identity.stored_share_count = shares;
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity, address)).has_value());
    return handle;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
};

TEST_F(LookupsTest, ThePrimaryEntryPrefersLiveSessionsWithAPort) {
  auto portless = online("ann", 1, 0);
  auto reserved = registry->reserve_additional_session("ann", session_id(2)).value();
  EXPECT_EQ(registry->snapshot_primary_session_of_user("ann").value()->share_key, portless);
  auto ported = online("ann", 3, 6699);
  EXPECT_EQ(registry->snapshot_primary_session_of_user("ann").value()->share_key, ported);
  ASSERT_TRUE(registry->unregister_session(ported, false).has_value());
  ASSERT_TRUE(registry->unregister_session(portless, false).has_value());
  // Only the reservation is left: no committed primary, but the name is held.
  EXPECT_FALSE(registry->snapshot_primary_session_of_user("ann").value().has_value());
  EXPECT_TRUE(registry->is_name_in_registry("ANN").value());
  EXPECT_FALSE(registry->presence_view_of_user("ann").value().has_value());
  (void)reserved;
}

TEST_F(LookupsTest, EntriesInCleanupAreSeenOnlyByTheLookupsThatSaySo) {
  auto first = online("bob", 1);
  auto second = online("bob", 2);
  auto prepared = registry->prepare_session_removal(second, false, false);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  EXPECT_FALSE(registry->snapshot_session(second).value().has_value());
  EXPECT_TRUE(registry->snapshot_session_of_user("bob", second).value().has_value());
  EXPECT_TRUE(registry->read_session_profile(second).value().has_value());
  EXPECT_EQ(registry->lookup_user_sessions("bob").value().size(), 2u);
  EXPECT_EQ(registry->live_session_ids_of_user("bob").value().size(), 1u);
  EXPECT_TRUE(registry->other_terminals_of_session(first).value().empty());
  auto stale = first;
  stale.generation = 999;
  EXPECT_EQ(registry->other_terminals_of_session(stale).value().size(), 1u);
  ASSERT_TRUE(registry->finish_session_removal(second, std::move(**prepared)).has_value());
}

TEST_F(LookupsTest, HolderChoiceFollowsTheHoldersAndThePortPreference) {
  registry->install_share_count_provider(provider);
  auto only = online("cat", 1, 0);
  provider->holders = std::vector<SessionHandle>{};
  EXPECT_EQ(registry->choose_holder_session("cat", "f.mp3", false).value()->share_key, only);
  auto ported = online("cat", 2, 6699);
  auto third = online("cat", 3, 0);
  provider->holders = std::vector<SessionHandle>{third};
  EXPECT_EQ(registry->choose_holder_session("cat", "f.mp3", false).value()->share_key, third);
  provider->holders = std::vector<SessionHandle>{only, ported};
  EXPECT_EQ(registry->choose_holder_session("cat", "f.mp3", true).value()->share_key, only);
  EXPECT_EQ(registry->choose_holder_session("cat", "f.mp3", false).value()->share_key, ported);
  provider->holders.reset();  // a failed query widens to every live session
  EXPECT_EQ(registry->choose_holder_session("cat", "f.mp3", false).value()->share_key, ported);
}

TEST_F(LookupsTest, AddressesAndTimesAreReadAsTheyWereCommitted) {
  online("dan", 1, 6699, 1, 0, mapped_ipv4(192, 0, 2, 1));
  EXPECT_FALSE(registry->public_ipv6_of_user("dan").value().has_value());
  const std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  online("eve", 2, 6699, 1, 0, ipv6(v6));
  EXPECT_EQ(registry->public_ipv6_of_user("Eve").value(), v6);
  const auto login = registry->snapshot_primary_session_of_user("eve").value()->login_time;
  EXPECT_EQ(registry->seconds_online_of_user("eve", login - 1).value(), 0u);
  EXPECT_EQ(registry->seconds_online_of_user("eve", login + 5).value(), 5u);
}

TEST_F(LookupsTest, ShareCountsFallBackToTheStoredCountOnlyWithoutAnAnswer) {
  auto first = online("fay", 1, 6699, 1, 7);
  auto second = online("fay", 2, 6699, 1, 7);
  auto reserved = registry->reserve_session("gus", session_id(3)).value();
  // Before the installation: the stored count; no provider count.
  EXPECT_EQ(registry->share_count_of_session(first), 7u);
  EXPECT_FALSE(registry->provider_share_count(first).has_value());

  registry->install_share_count_provider(provider);
  registry->install_share_count_provider(std::make_shared<FakeProvider>());  // ignored
  provider->counts = std::map<SessionHandle, std::uint64_t>{{first, 10}, {second, 5}};
  EXPECT_EQ(registry->share_count_of_session(second), 15u);  // every terminal counts
  EXPECT_EQ(provider->last_keys, (std::vector<SessionHandle>{first, second}));
  EXPECT_EQ(registry->online_row_of_user("FAY").value()->share_count, 15u);
  provider->counts = std::map<SessionHandle, std::uint64_t>{};
  EXPECT_EQ(registry->share_count_of_session(first), 0u);
  provider->counts.reset();
  EXPECT_EQ(registry->share_count_of_session(first), 7u);
  const int asked = provider->asked;
  EXPECT_FALSE(registry->share_count_of_session(reserved).has_value());
  EXPECT_EQ(provider->asked, asked);
}

TEST_F(LookupsTest, MuzzleStateIsSharedByAUsersLiveSessions) {
  auto first = online("hal", 1);
  auto second = online("hal", 2);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(registry->is_user_muzzled(first, now).value());
  EXPECT_FALSE(registry->clear_user_muzzle(first, now).value());

  const auto revision = registry->revision().value();
  EXPECT_EQ(registry->set_session_muzzled(first, false, false).value(), 1);
  EXPECT_EQ(registry->revision().value(), revision);
  EXPECT_EQ(registry->set_session_muzzled(first, true, false).value(), 2);
  EXPECT_EQ(registry->set_session_muzzled(first, false, true).value(), 0);
  EXPECT_TRUE(registry->snapshot_session(second).value()->identity.muzzled);
  EXPECT_EQ(registry->revision().value(), revision + 1);
}

TEST_F(LookupsTest, TheKeptPasswordIsComparedInItsLinkForm) {
  auto handle = registry->reserve_session("ivy", session_id(1)).value();
  auto request = commit_of(identity_of("ivy"));
  request.login_password = protocol::SecretBytes(std::string_view("hunter2"));
  ASSERT_TRUE(registry->commit_session(handle, std::move(request)).has_value());
  const auto encoded = security::slavanap_encode_password(std::string_view("hunter2"));
  EXPECT_EQ(registry->check_session_encoded_password(handle, encoded.expose().view()).value(), 1);
  EXPECT_EQ(registry->check_session_encoded_password(handle, "hunter2").value(), 0);
  ASSERT_TRUE(registry->replace_session_password(handle, protocol::SecretBytes(std::string_view("new"))).has_value());
  EXPECT_EQ(registry->check_session_encoded_password(handle, encoded.expose().view()).value(), 0);
  auto registered = online("joe", 2);
  EXPECT_EQ(registry->check_session_encoded_password(registered, "x").value(), 2);
  EXPECT_EQ(registry->replace_session_password(registered, protocol::SecretBytes(std::string_view("y"))).error(),
            SessionRegistryError::ReservationNotFound);
}

TEST(RecipientSelectionTest, EachMemberKeepsItsOwnPredicate) {
  auto registry = SessionRegistry::create();
  struct Session {
    std::string name;
    std::uint8_t level;
    std::uint64_t hidden;
  };
  const Session sessions[] = {
      {"user", 1, 0},
      {"mod", 2, category::kWallop},
      {"admin", 3, category::kCloak | category::kAnnounce},
      {"console", 5, 0},
  };
  std::uint8_t n = 1;
  for (const auto& s : sessions) {
    auto handle = registry->reserve_session(s.name, session_id(n++)).value();
    auto identity = identity_of(s.name, s.level);
    identity.set_hidden_categories(s.hidden);
    ASSERT_TRUE(registry->commit_session(handle, commit_of(identity)).has_value());
  }
  (void)registry->reserve_session("pending", session_id(50));  // reserved entries never count
  auto names = [](std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> picked) {
    std::set<std::string> out;
    for (const auto& r : picked.value()) out.insert(r.identity.name_key);
    return out;
  };
  using Names = std::set<std::string>;
  EXPECT_EQ(names(registry->collect_wallop_recipients()), (Names{"admin", "console"}));
  EXPECT_EQ(names(registry->collect_cloak_notice_recipients()), (Names{"mod", "console"}));
  EXPECT_EQ(names(registry->collect_network_sessions()), (Names{"user", "mod", "admin"}));
  EXPECT_EQ(names(registry->collect_announcement_recipients()), (Names{"user", "mod", "console"}));
  EXPECT_EQ(names(registry->collect_category_wallop_recipients(0)), (Names{"mod", "admin", "console"}));
  EXPECT_EQ(names(registry->collect_category_wallop_recipients(category::kWallop | category::kCloak)),
            (Names{"console"}));
  EXPECT_EQ(names(registry->collect_level_wallop_recipients()), (Names{"mod", "admin", "console"}));
  // A session whose removal has begun has its open flag down and drops out.
  auto mod = registry->lookup_user_sessions("mod").value().at(0).share_key;
  ASSERT_TRUE(registry->withdraw_from_index(mod).value());
  EXPECT_EQ(names(registry->collect_level_wallop_recipients()), (Names{"admin", "console"}));
}

TEST_F(LookupsTest, BatchReadsAnswerEachHandleInOrderAsTheSingleReadsDo) {
  auto first = online("dan", 1);
  auto second = online("dan", 2);
  auto other = online("eve", 3);
  auto reserved = registry->reserve_additional_session("fay", session_id(4)).value();
  auto stale = first;
  stale.generation = 999;
  const std::vector<SessionHandle> asked{other, stale, first, reserved, second};
  // What the visitor was handed for each handle, copied while it was handed over.
  struct Seen {
    std::string display_name;
    std::vector<SessionHandle> user_sessions;
    bool open = false;
  };
  struct Recorder final : SessionRegistry::HolderPresenceVisitor {
    std::vector<std::optional<Seen>> seen;
    void visit(std::size_t index, HolderPresence* presence) override {
      EXPECT_EQ(index, seen.size());
      if (!presence) {
        seen.emplace_back();
        return;
      }
      seen.push_back(Seen{std::string(presence->display_name), presence->user_sessions,
                          presence->open && presence->open->load()});
    }
  } batch;
  ASSERT_TRUE(registry->visit_holder_presences(asked, batch).has_value());
  ASSERT_EQ(batch.seen.size(), asked.size());
  for (std::size_t index = 0; index < asked.size(); ++index) {
    SCOPED_TRACE(index);
    auto single = registry->presence_with_user_sessions(asked[index]).value();
    ASSERT_EQ(batch.seen[index].has_value(), single.has_value());
    if (!single) continue;
    EXPECT_EQ(batch.seen[index]->display_name, single->view.display_name);
    EXPECT_EQ(batch.seen[index]->user_sessions, single->user_sessions);
    EXPECT_TRUE(batch.seen[index]->open);
  }
  EXPECT_FALSE(batch.seen[1].has_value());
  EXPECT_FALSE(batch.seen[3].has_value());
  EXPECT_EQ(batch.seen[2]->user_sessions.size(), 2u);
  EXPECT_EQ(batch.seen[0]->display_name, "eve");
}

// The set keeps exactly the handles snapshot_session still answers for.
TEST_F(LookupsTest, PruningKeepsOnlyTheSessionsASnapshotStillFinds) {
  auto kept = online("gus", 1);
  auto ending = online("gus", 2);
  auto reserved = registry->reserve_additional_session("hal", session_id(3)).value();
  auto stale = kept;
  stale.generation = 999;
  SessionHandle never;
  never.id = session_id(9);
  auto prepared = registry->prepare_session_removal(ending, false, false);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  std::unordered_set<SessionHandle, SessionHandleHash> sessions{kept, ending, reserved, stale, never};
  registry->prune_gone_sessions(sessions);
  for (const auto& handle : std::vector<SessionHandle>{kept, ending, reserved, stale, never}) {
    EXPECT_EQ(sessions.contains(handle), registry->snapshot_session(handle).value().has_value());
  }
  EXPECT_TRUE(sessions.contains(kept));
  EXPECT_FALSE(sessions.contains(ending) || sessions.contains(stale) || sessions.contains(never));
  ASSERT_TRUE(registry->finish_session_removal(ending, std::move(**prepared)).has_value());
}

// A run of name checks read under one hold answers each name as the single check does: a folded
// name looked up as it is, any other folded first.
TEST_F(LookupsTest, ABatchOfNameChecksAnswersEachNameAsTheSingleCheckDoes) {
  online("gus", 1);
  online("émile", 2);  // sessions are filed under their name keys
  auto reserved = registry->reserve_additional_session("hal", session_id(3)).value();
  struct Case {
    std::string name;
    bool held;
  };
  const std::vector<Case> cases{
      {"gus", true},     // a committed session, asked by its key
      {"GUS", true},     // asked as typed
      {"hal", true},     // a reservation holds the name too
      {"nobody", false},
      {"émile", true},   // a key that is not ASCII
      {"ÉMILE", true},   // the same name as typed
      {"emile", false},  // no accent: another name
      {"", false},
  };
  std::vector<std::string> names;
  for (const auto& one : cases) names.push_back(one.name);
  const auto held = registry->which_names_in_registry(names);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ((*held)[i], cases[i].held);
    EXPECT_EQ((*held)[i], registry->is_name_in_registry(cases[i].name).value());
  }
  EXPECT_TRUE(registry->which_names_in_registry({}).value().empty());
  // With nobody logged in, each name still gets its own answer.
  const auto nobody = SessionRegistry::create()->which_names_in_registry(names);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(*nobody, std::vector<bool>(names.size(), false));
  registry->poison_state_for_test();
  EXPECT_EQ(registry->which_names_in_registry(names).error(), SessionRegistryError::LockPoisoned);
  (void)reserved;
}

}  // namespace
}  // namespace korvane::session_registry
