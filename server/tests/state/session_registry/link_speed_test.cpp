#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/multi_login.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using Kind = SpeedChange::Kind;

class LinkSpeedTest : public RegistryFixture {};

TEST_F(LinkSpeedTest, SpeedAndPortChangesAndTheirUnchangedForms) {
  auto ann = online("ann", 1);
  const auto start = registry->revision().value();
  const auto row_before = *registry->published_index().value()->find(index_key("ann", ann.id));
  auto changed = registry->set_session_speed(ann, 7).value();
  ASSERT_EQ(changed.kind, Kind::Changed);
  EXPECT_EQ(changed.record->link_speed, 7);
  EXPECT_EQ(registry->set_session_speed(ann, 7).value().kind, Kind::Unchanged);
  EXPECT_EQ(registry->revision().value(), start + 1);
  // The published row keeps its speed until another projection of the session.
  EXPECT_EQ(*registry->published_index().value()->find(index_key("ann", ann.id)), row_before);

  EXPECT_EQ(registry->set_session_data_port(ann, 7777).value(), std::optional<std::string>("ann"));
  EXPECT_EQ(registry->set_session_data_port(ann, 7777).value(), std::nullopt);
  EXPECT_EQ(identity(ann).data_port, 7777);

  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(registry->set_session_speed(reserved, 1).value().kind, Kind::NotFound);
  EXPECT_EQ(registry->set_session_data_port(reserved, 1).error(), SessionRegistryError::ReservationNotFound);
}

TEST_F(LinkSpeedTest, RankChecksOfTheOperatorForms) {
  auto mod = online("mod", 1, kLevelModerator, account(1));
  auto peer = online("peer", 2, kLevelModerator, account(2));
  auto admin = online("admin", 3, 3, account(3));
  auto user = online("user", 4, 1, account(4));
  EXPECT_EQ(registry->set_speed_if_outranked(mod, user, 3).value().kind, Kind::Changed);
  EXPECT_EQ(registry->set_speed_if_outranked(mod, peer, 3).error(), SessionRegistryError::ReservationNotFound);
  EXPECT_EQ(registry->set_speed_if_outranked(user, user, 5).error(), SessionRegistryError::ReservationNotFound);
  EXPECT_EQ(registry->set_data_port_if_outranked(mod, user, 1).error(), SessionRegistryError::ReservationNotFound);
  EXPECT_TRUE(registry->set_data_port_if_outranked(admin, user, 1).value().has_value());
}

TEST_F(LinkSpeedTest, LifecycleOrderedChangesApplyAtOnceWithoutAHook) {
  auto ann = online("ann", 1);
  auto answer = registry->change_speed_with_lifecycle(std::nullopt, ann, 4).value();
  auto applied = answer.try_recv();
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->value().kind, Kind::Changed);
  EXPECT_EQ(identity(ann).link_speed, 4);

  auto hook = std::make_shared<RecordingHook>();
  registry->install_lifecycle_hook(hook);
  auto queued = registry->change_data_port_with_lifecycle(std::nullopt, ann, 6699, "Ann").value();
  EXPECT_FALSE(queued.try_recv().has_value());
  ASSERT_EQ(hook->port_requests_.size(), 1U);
  EXPECT_EQ(hook->port_requests_[0].target_name, "Ann");
  hook->refuse(true);
  EXPECT_EQ(registry->change_speed_with_lifecycle(std::nullopt, ann, 9).error(),
            SessionRegistryError::LifecycleBackpressure);
  EXPECT_EQ(identity(ann).link_speed, 4);
}

TEST_F(LinkSpeedTest, LinkCredentials) {
  auto member = online("member", 1, 1, account(1));
  EXPECT_EQ(registry->set_session_speed(member, 2).value().record->link_credential, "");
  auto console = create_console_egress();
  auto handle = registry->reserve_console_session("console", session_id(2)).value();
  ASSERT_TRUE(registry->commit_console_session(handle, console.egress, identity_of("console", kLevelConsole),
                                               std::nullopt)
                  .has_value());
  EXPECT_EQ(registry->set_session_speed(handle, 2).value().record->link_credential, "console_user");
  auto guest = online("guest", 3);
  EXPECT_FALSE(registry->set_session_speed(guest, 2).value().record->link_credential.empty());
}

class RecordProvider final : public ShareCountProvider {
 public:
  std::optional<std::map<SessionHandle, std::uint64_t>> read_share_counts(const std::vector<SessionHandle>&) override {
    return counts;
  }
  std::optional<std::vector<SessionHandle>> read_share_holders(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::map<SessionHandle, std::uint64_t> counts;
};

TEST_F(LinkSpeedTest, FilledRecordsWithoutAPrimaryComeLast) {
  auto ann = online("ann", 1);
  online("bob", 2);
  auto provider = std::make_shared<RecordProvider>();
  provider->counts = {{ann, 12}};
  registry->install_share_count_provider(provider);
  std::vector<SessionLinkRecord> records(3);
  records[0].display_name = "Gone";
  records[0].share_count = 5;
  records[1].display_name = "ANN";
  records[2].display_name = "bob";
  records[2].share_count = 9;
  const auto filled = registry->fill_snapshot_share_counts(records);
  ASSERT_EQ(filled.size(), 3U);
  EXPECT_EQ(filled[0].share_count, 12U);
  EXPECT_EQ(filled[1].share_count, 0U);  // the provider had no count for bob
  EXPECT_EQ(filled[2].display_name, "Gone");
  EXPECT_EQ(filled[2].share_count, 5U);
}

}  // namespace
}  // namespace korvane::session_registry
