// The administrator's changes to the registered channels over a temporary main.sqlite: create,
// update, delete and the message of the day, what the store keeps, and that the live registry
// follows at once; clear and drop of a channel through the same service.
#include "state/channels/list/registered_channel_admin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel::RegisteredChannel;
using channel_membership::ChannelRegistryState;
using db::testing::exec;
using db::testing::TempDatabase;
using Error = RegisteredChannelAdminError;

class RegisteredChannelAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
    RegisteredChannel lobby = *channel::new_registered_channel("#lobby", "old", false, 1, 100);
    lobby.is_moderated = true;
    lobby.operators = {"op"};
    lobby.voices = {"vee"};
    lobby.motd = "kept motd";
    lobby.anonymous_label = "anon";
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{lobby}).has_value());
    auto started = start_channel_list_service(ChannelListStart{*database_, 2048, protocol_text::ProtocolLocale::En,
                                                               nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_.emplace(std::move(*started));
  }
  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    const auto list = *channel::load_registered_channels(*database_);
    for (const auto& entry : list.channels) names.push_back(entry.name);
    return names;
  }
  RegisteredChannel stored(std::string_view name) {
    const auto list = *channel::load_registered_channels(*database_);
    for (const auto& entry : list.channels) {
      if (entry.name == name) return entry;
    }
    ADD_FAILURE() << name;
    return {};
  }
  bool live_has(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.contains(key); });
  }
  channel_membership::ChannelRecord live(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.at(std::string(key)); });
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::optional<ChannelListService> service_;
  db::Connection c_;
};

TEST_F(RegisteredChannelAdminTest, CreateUpdateAndDeleteMatchNamesWithoutCase) {
  struct Case {
    const char* what;
    AdminChannelSettings form;
    bool create;
    std::expected<std::string, Error> expected;
  };
  const Case cases[] = {
      {"the same name in capitals", {"#Lobby", "t"}, true, std::unexpected(Error::ChannelExists)},
      {"an update of a missing channel", {"#none", "t"}, false, std::unexpected(Error::ChannelNotFound)},
      {"a limit below 2", {"#new", "t", false, 1, 1}, true, std::unexpected(Error::InvalidChannel)},
      {"a name that cleans to nothing", {"  ", "t"}, true, std::unexpected(Error::InvalidChannel)},
      {"a new channel without a topic", {"#jazz", ""}, true, std::string("#jazz")},
      {"an update in other letters", {"#LOBBY", "new topic", true, 2, 50, true}, false, std::string("#lobby")},
  };
  for (const auto& c : cases) EXPECT_EQ(save_registered_channel(*service_, c.form, c.create), c.expected) << c.what;

  // The update took the form's settings and kept the lists, the flags, the motd and the label.
  const auto lobby = stored("#lobby");
  EXPECT_EQ(lobby.topic, "new topic");
  EXPECT_TRUE(lobby.is_private);
  EXPECT_EQ(lobby.min_level, 2);
  EXPECT_EQ(lobby.member_limit, 50);
  EXPECT_TRUE(lobby.is_anonymous);
  EXPECT_TRUE(lobby.is_moderated);
  EXPECT_EQ(lobby.operators, std::vector<std::string>{"op"});
  EXPECT_EQ(lobby.voices, std::vector<std::string>{"vee"});
  EXPECT_EQ(lobby.motd, "kept motd");
  EXPECT_EQ(lobby.anonymous_label, "anon");
  EXPECT_EQ(live("#lobby").min_level, 2u);
  // The new channel has the default topic and message of the day, and is live at once.
  const auto jazz = stored("#jazz");
  EXPECT_FALSE(jazz.topic.empty());
  EXPECT_FALSE(jazz.motd.empty());
  EXPECT_TRUE(live_has("#jazz"));
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"#lobby", "#jazz"}));

  EXPECT_EQ(delete_registered_channel(*service_, "#JAZZ"), std::string("#jazz"));
  EXPECT_EQ(delete_registered_channel(*service_, "bad\nname"), std::unexpected(Error::InvalidChannel));
  EXPECT_EQ(delete_registered_channel(*service_, "#jazz"), std::unexpected(Error::ChannelNotFound));
  EXPECT_FALSE(live_has("#jazz"));
  EXPECT_EQ(stored_names(), std::vector<std::string>{"#lobby"});
}

TEST_F(RegisteredChannelAdminTest, TheMessageOfTheDayAndTheStoreRefusals) {
  EXPECT_EQ(set_registered_channel_motd(*service_, "#LOBBY", "new motd"), std::string("#lobby"));
  EXPECT_EQ(stored("#lobby").motd, "new motd");
  EXPECT_EQ(live("#lobby").motd, "new motd");
  EXPECT_EQ(set_registered_channel_motd(*service_, "#nowhere", "x"),
            std::unexpected(channel_membership::ChannelMembershipError::InvalidChannel));

  // A write by another writer between the read and the replacement is a revision conflict.
  const auto list = *channel::load_registered_channels(*database_);
  ASSERT_TRUE(channel::set_registered_channel_topic(*database_, list.revision, "#lobby", "moved").has_value());
  EXPECT_EQ(replace_registered_channels_and_project(*service_, list.revision, list.channels),
            std::unexpected(Error::RevisionConflict));
  EXPECT_EQ(stored("#lobby").topic, "moved");
}

TEST_F(RegisteredChannelAdminTest, ClearKeepsTheChannelAndDropRemovesItFromTheStoreFirst) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  const auto run = [&](bool drop, std::uint64_t level, std::string channel) {
    auto removal = drop ? drop_channel_blocking(*service_, level, std::move(channel), nullptr, nullptr)
                        : clear_channel_blocking(*service_, level, std::move(channel), nullptr, nullptr);
    return rt::block_on(runtime, std::move(removal));
  };
  ASSERT_TRUE(service_->registry.state->with([](ChannelRegistryState& state) {
    state.channels.at("#lobby").min_level = 3;
  }));
  EXPECT_EQ(run(false, 2, "#lobby")->status, ChannelRemovalStatus::PermissionDenied);
  EXPECT_EQ(run(true, 2, "#none")->status, ChannelRemovalStatus::NoSuchChannel);
  EXPECT_EQ(run(false, 3, "#LOBBY")->status, ChannelRemovalStatus::Removed);
  EXPECT_TRUE(live_has("#lobby"));

  exec(c_, "CREATE TRIGGER refuse BEFORE DELETE ON registered_channels BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto refused = run(true, 3, "#lobby");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), channel_membership::ChannelMembershipError::Storage);
  EXPECT_TRUE(live_has("#lobby"));
  exec(c_, "DROP TRIGGER refuse");
  EXPECT_EQ(run(true, 3, "#lobby")->status, ChannelRemovalStatus::Removed);
  EXPECT_FALSE(live_has("#lobby"));
  EXPECT_TRUE(stored_names().empty());
}

}  // namespace
}  // namespace korvane::channel_list
