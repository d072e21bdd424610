// Channel ban changes through the channel list service, over a temporary main.sqlite: the list
// the registry ends with, what the store keeps for a registered channel, the rights and the
// changes that change nothing.
#include "state/channels/list/channel_ban_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/entry_orders.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel_membership::ChannelMembershipError;
using channel_membership::ChannelRegistryState;
using db::testing::TempDatabase;

class ChannelBanChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto reg = *channel::new_registered_channel("#Reg", "stored topic", false, 1, 100);
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{reg}).has_value());
    start();
    ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel("#adhoc", state.next_serial++);
      record.operators = {"opal"};
      state.channels.emplace(*channel::channel_key("#adhoc"), std::move(record));
    }));
  }
  void start() {
    auto started = start_channel_list_service(ChannelListStart{*database_, 2048, protocol_text::ProtocolLocale::En,
                                                               nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_.emplace(std::move(*started));
  }
  std::vector<std::string> live_bans(std::string_view key) {
    return *service_->registry.state->with(
        [&](ChannelRegistryState& state) { return state.channels.at(std::string(key)).bans.entries(); });
  }
  std::vector<std::string> stored_bans(std::string_view name) {
    auto bans = channel::load_channel_bans(*database_);
    EXPECT_TRUE(bans.has_value());
    for (const auto& [stored, list] : *bans) {
      if (channel::channel_key(stored) == channel::channel_key(name)) return list;
    }
    return {};
  }
  std::expected<std::optional<BanChange>, ChannelMembershipError> change(std::string_view channel, BanActionKind kind,
                                                                         std::string text = {},
                                                                         std::optional<BanActor> actor = BanActor{
                                                                             "mona", 2}) {
    return change_channel_bans(*service_, actor, channel, BanAction{kind, std::move(text)});
  }

  // A change from a linked server, with its order.
  struct LinkedChange {
    BanActionKind kind;
    std::string text;
    protocol::ChangeOrder order;
  };
  void add_dynamic_channel(const std::string& channel) {
    ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
      state.channels.emplace(*channel::channel_key(channel),
                             channel_membership::new_dynamic_channel(channel, state.next_serial++));
    }));
  }
  void apply_linked(std::string_view channel, const LinkedChange& change, std::string_view what = {}) {
    auto applied = change_channel_bans(*service_, std::nullopt, channel, BanAction{change.kind, change.text},
                                       channel_membership::ChannelEntryOrdering{.linked = change.order, .next = {}});
    ASSERT_TRUE(applied.has_value() && *applied) << what;
    EXPECT_FALSE((*applied)->taken) << what << ": a linked change takes no order of its own";
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::optional<ChannelListService> service_;
};

TEST_F(ChannelBanChangesTest, AddRemoveAndClearCompareWithoutAsciiCase) {
  struct Step {
    BanActionKind kind;
    std::string text;
    bool changed;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {BanActionKind::Add, "bob!*", true, {"bob!*"}},
      {BanActionKind::Add, "BOB!*", false, {"bob!*"}},  // the same text in other letters
      {BanActionKind::Add, "*!10.0.0.*", true, {"bob!*", "*!10.0.0.*"}},
      {BanActionKind::Add, "carl!*", true, {"bob!*", "*!10.0.0.*", "carl!*"}},
      {BanActionKind::Remove, "Bob!*", true, {"*!10.0.0.*", "carl!*"}},  // the others keep their order
      {BanActionKind::Remove, "bob!*", false, {"*!10.0.0.*", "carl!*"}},
      {BanActionKind::Clear, "", true, {}},
      {BanActionKind::Clear, "", false, {}},  // an empty list stays as it is
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    auto changed = change("#ADHOC", step.kind, step.text);
    ASSERT_TRUE(changed.has_value());
    ASSERT_TRUE(changed->has_value());
    EXPECT_EQ((*changed)->name, "#adhoc");
    EXPECT_EQ((*changed)->changed, step.changed);
    EXPECT_EQ(live_bans("#adhoc"), step.after);
  }
  // An unregistered channel's bans never reach the store.
  EXPECT_TRUE(stored_bans("#adhoc").empty());
}

TEST_F(ChannelBanChangesTest, WhoMayChangeTheList) {
  struct Case {
    std::optional<BanActor> actor;
    bool allowed;
  };
  const Case cases[] = {
      {BanActor{"mona", 2}, true},     // a Moderator
      {BanActor{"opal", 1}, true},     // a listed channel operator
      {BanActor{"OPAL", 1}, true},     // under the name fold
      {BanActor{"user", 1}, false},    // a plain member
      {BanActor{"lee", 0}, false},
      {std::nullopt, true},            // a linked server acts as a Moderator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actor ? c.actor->name : "link");
    auto changed = change("#adhoc", BanActionKind::Add, "x" + std::to_string(live_bans("#adhoc").size()) + "!*", c.actor);
    if (c.allowed) {
      ASSERT_TRUE(changed.has_value());
      EXPECT_TRUE((*changed)->changed);
    } else {
      EXPECT_EQ(changed.error(), ChannelMembershipError::PermissionDenied);
    }
  }
  auto missing = change("#nowhere", BanActionKind::Add, "bob!*");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ChannelBanChangesTest, ARegisteredChannelsBansAreStoredAndOutliveARestart) {
  ASSERT_TRUE(change("#reg", BanActionKind::Add, "bob!*").has_value());
  EXPECT_EQ(stored_bans("#Reg"), (std::vector<std::string>{"bob!*"}));
  start();
  EXPECT_EQ(live_bans("#reg"), (std::vector<std::string>{"bob!*"}));

  // A change made to the store outside the service is the list the next change starts from.
  ASSERT_TRUE(channel::replace_registered_channel_bans(*database_, "#Reg", std::vector<std::string>{"eve!*"}));
  auto changed = change("#reg", BanActionKind::Add, "carl!*");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(stored_bans("#Reg"), (std::vector<std::string>{"eve!*", "carl!*"}));
  EXPECT_EQ(live_bans("#reg"), (std::vector<std::string>{"eve!*", "carl!*"}));
}

// A registered channel's bans keep their orders, a removal's and a clear's too, in the store: once
// started again, an older ban or removal heard from a linked server changes nothing, a later one
// still does.
TEST_F(ChannelBanChangesTest, ARegisteredChannelsBanOrdersOutliveARestart) {
  using protocol::ChangeOrder;
  const auto linked = [&](BanActionKind kind, std::string text, ChangeOrder order) {
    ASSERT_NO_FATAL_FAILURE(apply_linked("#reg", LinkedChange{kind, std::move(text), std::move(order)}));
  };
  linked(BanActionKind::Add, "gone!*", {5, "a"});
  linked(BanActionKind::Clear, "", {8, "a"});
  linked(BanActionKind::Add, "kept!*", {10, "a"});
  linked(BanActionKind::Add, "lifted!*", {10, "a"});
  linked(BanActionKind::Remove, "lifted!*", {12, "a"});
  start();
  EXPECT_EQ(live_bans("#reg"), (std::vector<std::string>{"kept!*"}));
  linked(BanActionKind::Remove, "kept!*", {9, "b"});   // older than the ban
  linked(BanActionKind::Add, "lifted!*", {11, "b"});  // older than its removal
  linked(BanActionKind::Add, "gone!*", {7, "b"});     // older than the clear
  EXPECT_EQ(live_bans("#reg"), (std::vector<std::string>{"kept!*"}));
  linked(BanActionKind::Add, "lifted!*", {13, "b"});
  EXPECT_EQ(live_bans("#reg"), (std::vector<std::string>{"kept!*", "lifted!*"}));
  EXPECT_EQ(stored_bans("#Reg"), (std::vector<std::string>{"kept!*", "lifted!*"}));
}

TEST_F(ChannelBanChangesTest, AnEmptyBanFailsOnARegisteredChannelAndChangesNothing) {
  auto refused = change("#reg", BanActionKind::Add, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ChannelMembershipError::Storage);
  EXPECT_TRUE(live_bans("#reg").empty());
  EXPECT_TRUE(stored_bans("#Reg").empty());
  // An ad hoc channel takes it: the list lives in memory only.
  auto added = change("#adhoc", BanActionKind::Add, "");
  ASSERT_TRUE(added.has_value());
  EXPECT_TRUE((*added)->changed);
}

// Two ordered changes from linked servers, over the ban bone!* of an older order, end the same
// whichever arrives first: the greater order decides, a clear outranks the older bans and an
// older ban heard after it, an unban keeps its order against an older ban.
TEST_F(ChannelBanChangesTest, OrderedChangesEndTheSameWhicheverArrivesFirst) {
  using protocol::ChangeOrder;
  using Change = LinkedChange;
  struct Case {
    const char* what;
    Change one;
    Change other;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"a clear later than a ban", {BanActionKind::Add, "btwo!*", {10, "a"}}, {BanActionKind::Clear, "", {10, "b"}},
       {}},
      {"a ban later than a clear", {BanActionKind::Add, "btwo!*", {11, "a"}}, {BanActionKind::Clear, "", {10, "b"}},
       {"btwo!*"}},
      {"an unban later than a ban", {BanActionKind::Add, "bone!*", {10, "a"}},
       {BanActionKind::Remove, "bone!*", {12, "b"}}, {}},
      {"a ban later than an unban", {BanActionKind::Add, "bone!*", {13, "a"}},
       {BanActionKind::Remove, "bone!*", {12, "b"}}, {"bone!*"}},
      {"two bans of two texts", {BanActionKind::Add, "btwo!*", {10, "a"}}, {BanActionKind::Add, "bthree!*", {9, "b"}},
       {"bone!*", "bthree!*", "btwo!*"}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    for (const bool reversed : {false, true}) {
      const std::string channel = "#ordered" + std::to_string(serial++);
      ASSERT_NO_FATAL_FAILURE(add_dynamic_channel(channel));
      const auto apply = [&](const Change& change) { apply_linked(channel, change, test.what); };
      apply({BanActionKind::Add, "bone!*", ChangeOrder{1, "seed"}});
      apply(reversed ? test.other : test.one);
      apply(reversed ? test.one : test.other);
      auto bans = live_bans(*channel::channel_key(channel));
      std::ranges::sort(bans);
      EXPECT_EQ(bans, test.after) << test.what << (reversed ? ", heard the other way round" : "");
    }
  }
}

// A change made here takes an order past the one its text holds and reports it; one that
// changes nothing takes none.
TEST_F(ChannelBanChangesTest, AChangeMadeHereTakesAnOrderOnlyWhenItChangesTheList) {
  channel_membership::ChannelEntryOrdering here;
  here.next = [](const std::optional<protocol::ChangeOrder>& held) {
    return protocol::ChangeOrder{held ? held->millis + 1 : 5, "here"};
  };
  ASSERT_TRUE(change_channel_bans(*service_, std::nullopt, "#adhoc", BanAction{BanActionKind::Add, "bob!*"},
                                  channel_membership::ChannelEntryOrdering{.linked = protocol::ChangeOrder{40, "peer"},
                                                                           .next = {}})
                  .has_value());
  auto removed = change_channel_bans(*service_, BanActor{"mona", 2}, "#adhoc", BanAction{BanActionKind::Remove, "BOB!*"},
                                     here);
  ASSERT_TRUE(removed.has_value() && *removed);
  EXPECT_TRUE((*removed)->changed);
  EXPECT_EQ((*removed)->taken, (protocol::ChangeOrder{41, "here"}));
  auto again = change_channel_bans(*service_, BanActor{"mona", 2}, "#adhoc", BanAction{BanActionKind::Remove, "bob!*"},
                                   here);
  ASSERT_TRUE(again.has_value() && *again);
  EXPECT_FALSE((*again)->changed);
  EXPECT_FALSE((*again)->taken);
}

// Two servers' copies of one channel (two channels here), each with its bans, removals and last
// clear held with their orders, merged as a link's exchange merges them: each side applies the
// other's clear, then each ban it holds (as an add) and each removal (as a removal of the text),
// with their orders, as linked changes. Both end with the same list: the later change of each
// text, a clear outranking older bans, a tie decided by the server name.
TEST_F(ChannelBanChangesTest, HeldBansAndRemovalsMergedBothWaysEndTheSame) {
  using Change = LinkedChange;
  struct Case {
    const char* what;
    std::vector<Change> left;
    std::vector<Change> right;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"a removal later than the ban",
       {{BanActionKind::Add, "x!*", {10, "a"}}},
       {{BanActionKind::Add, "x!*", {5, "b"}}, {BanActionKind::Remove, "x!*", {12, "b"}}},
       {}},
      {"a ban later than the removal",
       {{BanActionKind::Add, "x!*", {13, "a"}}},
       {{BanActionKind::Add, "x!*", {5, "b"}}, {BanActionKind::Remove, "x!*", {12, "b"}}},
       {"x!*"}},
      {"a clear later than the bans it removed, a ban later than the clear",
       {{BanActionKind::Add, "x!*", {10, "a"}}, {BanActionKind::Add, "y!*", {11, "a"}},
        {BanActionKind::Clear, "", {20, "a"}}},
       {{BanActionKind::Add, "x!*", {10, "a"}}, {BanActionKind::Add, "y!*", {11, "a"}},
        {BanActionKind::Add, "z!*", {21, "b"}}},
       {"z!*"}},
      {"one order on both sides: the greater server name",
       {{BanActionKind::Add, "x!*", {10, "b"}}},
       {{BanActionKind::Add, "x!*", {4, "a"}}, {BanActionKind::Remove, "x!*", {10, "a"}}},
       {"x!*"}},
      {"a ban only one side holds",
       {{BanActionKind::Add, "x!*", {10, "a"}}},
       {},
       {"x!*"}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    std::array<std::string, 2> channels;
    for (std::string& channel : channels) {
      channel = "#merged" + std::to_string(serial++);
      ASSERT_NO_FATAL_FAILURE(add_dynamic_channel(channel));
    }
    const auto apply = [&](const std::string& channel, const Change& change) {
      ASSERT_NO_FATAL_FAILURE(apply_linked(channel, change, test.what));
    };
    for (const Change& change : test.left) apply(channels[0], change);
    for (const Change& change : test.right) apply(channels[1], change);
    // What each side holds, as the changes its exchange sends: the clear first, then each text.
    std::array<std::vector<Change>, 2> held;
    for (std::size_t side = 0; side < 2; ++side) {
      auto orders = channel_membership::channel_entry_orders(service_->registry, channels[side],
                                                             channel_membership::ChannelEntryList::Bans);
      ASSERT_TRUE(orders.has_value() && *orders);
      if ((*orders)->floor) held[side].push_back({BanActionKind::Clear, "", *(*orders)->floor});
      const auto bans = live_bans(*channel::channel_key(channels[side]));
      for (const auto& [key, order] : (*orders)->entries) {
        const bool banned = channel_membership::contains_ignoring_ascii_case(bans, key);
        held[side].push_back({banned ? BanActionKind::Add : BanActionKind::Remove, key, order});
      }
    }
    for (const Change& change : held[1]) apply(channels[0], change);
    for (const Change& change : held[0]) apply(channels[1], change);
    for (const std::string& channel : channels) {
      auto bans = live_bans(*channel::channel_key(channel));
      std::ranges::sort(bans);
      EXPECT_EQ(bans, test.after) << test.what << " on " << channel;
    }
  }
}

}  // namespace
}  // namespace korvane::channel_list
