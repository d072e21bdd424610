#include "links/sync/inbound/linked_channels_and_aliases.hpp"

#include <string>

#include <gtest/gtest.h>

#include "inbound_test_support.hpp"

namespace korvane::link_sync_inbound {
namespace {

namespace hook_error = server_link::hook_error;
constexpr server_link::LinkGeneration kGeneration = 5;
constexpr server_link::LinkServerId kServer = 10;

struct LinkedChannels : testing::HookWorld, ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(directory->record_remote_server({kServer, "ten.example", "", kGeneration, 1}));
  }
};

TEST_F(LinkedChannels, AJoiningMemberIsToldHowItStandsInTheChannel) {
  add("#ops", [](channel_membership::ChannelRecord& record) { record.operators = {"hank"}; });
  add("#quiet", [](channel_membership::ChannelRecord& record) {
    record.mode = channel_membership::kModeModerated;
    record.voices = {"hank"};
  });
  add("#plain");
  remote("hank", kGeneration, kServer);
  const struct {
    const char* channel;
    std::optional<server_link::MemberChannelDisplay> display;
  } cases[] = {
      {"#ops", server_link::MemberChannelDisplay{kServer, kGeneration, true, false}},
      {"#quiet", server_link::MemberChannelDisplay{kServer, kGeneration, false, true}},
      {"#plain", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto joined = apply_linked_channel_membership(services(), kServer, kGeneration, "hank", c.channel, true);
    ASSERT_TRUE(joined) << c.channel;
    EXPECT_EQ(joined->result_code, 0) << c.channel;
    EXPECT_EQ(joined->display, c.display) << c.channel;
    const auto again = apply_linked_channel_membership(services(), kServer, kGeneration, "hank", c.channel, true);
    EXPECT_EQ(again->result_code, server_link::kMembershipNothingToDo) << c.channel << ": a second join";
  }
}

TEST_F(LinkedChannels, APartFromALinkThatDoesNotOwnTheUserLeavesTheChannelAsItWas) {
  add("#jazz");
  remote("hank", kGeneration, kServer, {"#jazz"});
  const auto parted = apply_linked_channel_membership(services(), kServer, kGeneration + 1, "hank", "#jazz", false);
  EXPECT_EQ(parted.error(), hook_error::kChannelOwnerMismatch);
  EXPECT_EQ(linked_count("#jazz", kGeneration), 1u);
  EXPECT_EQ(directory->remote_user_channels("hank").value(), std::vector<std::string>{"#jazz"});
}

TEST_F(LinkedChannels, AChannelIsTheLinksOnlyWhenThatGenerationDefinedIt) {
  add("#local", [](channel_membership::ChannelRecord& record) { record.locally_registered = true; });
  channel_membership::LinkedChannelDefinition definition;
  definition.name = "#Linked";
  definition.topic = "from ten";
  EXPECT_EQ(apply_linked_channel_definition(services(), kGeneration, definition), true) << "created";
  EXPECT_EQ(apply_linked_channel_definition(services(), kGeneration, definition), false) << "known already";
  const struct {
    const char* what;
    std::string channel;
    server_link::LinkGeneration generation;
    server_link::HookResult<bool> expected;
  } cases[] = {
      {"defined by this generation", "#linked", kGeneration, true},
      {"defined by another generation", "#linked", kGeneration + 1, false},
      {"locally registered", "#local", kGeneration, false},
      {"unknown", "#nowhere", kGeneration, false},
      {"a 33-byte name", "#" + std::string(32, 'x'), kGeneration, std::unexpected(hook_error::kChannelDefinition)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_defined_by_link_generation(services(), c.generation, c.channel), c.expected) << c.what;
  }
  definition.name = "bad\nname";
  EXPECT_EQ(apply_linked_channel_definition(services(), kGeneration, definition).error(),
            hook_error::kChannelDefinition);
}

TEST_F(LinkedChannels, AServerAliasIsRecordedForTheServerOfThatLink) {
  const server_link_transport::ServerAliasRecord alias{"ten.example", "Ten", true};
  ASSERT_TRUE(project_linked_server_alias(services(), kServer, kGeneration, alias));
  EXPECT_EQ(directory->find_remote_server_by_id(kServer).value()->alias, "Ten");
  ASSERT_TRUE(project_linked_server_alias(services(), kServer, kGeneration + 1,
                                          server_link_transport::ServerAliasRecord{"ten.example", "Other", false}));
  EXPECT_EQ(directory->find_remote_server_by_id(kServer).value()->alias, "Ten") << "another link's word is not taken";
}

}  // namespace
}  // namespace korvane::link_sync_inbound
