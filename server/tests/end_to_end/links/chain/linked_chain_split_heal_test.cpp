// A channel's topic and mode changed on both sides of a split of a chain of three real servers on
// loopback (A dials B, B dials C; B's link to C disabled over its admin API): a moderator on one
// side sets a topic and +m, then one on the other side another topic, +m and -m. Once the link is
// enabled again every server shows the later topic and no MODERATED within the race bound (a
// minute), though each side held its own values through the whole split, whichever side of the
// link that heals changed last.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_race_fixture.hpp"
#include "linked/channel_mode_topic.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace linked_chain_split_heal_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kModeType = 10209;
constexpr std::string_view kChannel = "#heal";

struct ChannelState {
  std::string modes;
  std::string topic;
  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

bool moderated(const ChannelState& state) {
  return (" " + state.modes + " ").find(" +MODERATED ") != std::string::npos;
}

class LinkedChainSplitHealTest : public ChainRaceFixture<ChannelState> {
 protected:
  LinkedChainSplitHealTest() : ChainRaceFixture<ChannelState>(kChannel) {}

  std::string shown(const std::optional<ChannelState>& state) const override {
    if (!state) return "(none)";
    return "modes [" + state->modes + "] topic " + state->topic;
  }

  std::optional<ChannelState> view_of(LinkedServer& server) override {
    auto shown = shown_modes_and_topic(*server.observer, kChannel);
    if (!shown) return std::nullopt;
    return ChannelState{std::move(shown->modes), std::move(shown->topic)};
  }

  // Until `server` shows `topic` with MODERATED as `with_moderated`, within the race bound.
  void until_shows(LinkedServer& server, const std::string& topic, bool with_moderated) {
    std::optional<ChannelState> state;
    for (const auto until = std::chrono::steady_clock::now() + kRaceWait; std::chrono::steady_clock::now() < until;) {
      state = view_of(server);
      if (state && state->topic == topic && moderated(*state) == with_moderated) return;
    }
    FAIL() << server.ip << " shows " << shown(state) << ", not " << topic << "\n" << all_stderr();
  }
};

// Which side of the split changes last: C's (the side B dialled) or A's (the dialling side, which
// takes the other side's settings as the link forms).
struct HealCase {
  const char* name;
  bool accepting_side_later = true;
};

TEST_P(LinkedChainSplitHealTest, BothSidesChangeTopicAndModeAndTheHealEndsWithTheLaterEverywhere) {
  for (const HealCase& heal : {HealCase{"accepting side later", true}, HealCase{"dialling side later", false}}) {
    SCOPED_TRACE(heal.name);
    if (!first) {
      ASSERT_NO_FATAL_FAILURE(start_racing());
    }
    ASSERT_NO_FATAL_FAILURE(settle(std::string("start-") + (heal.accepting_side_later ? "c" : "a")));
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(admin_port_of(b), c, false));
    ASSERT_TRUE(linked_notice_heard(c, "Disconnected from " + b.ip, kChainWait)) << all_stderr();

    // The earlier side sets its topic and +m; the later one its topic, +m and -m.
    const auto change = [&](LoopbackFrameConnection& client, const std::string& topic, bool clear) {
      ASSERT_TRUE(client.send(kTopicType, std::string(kChannel) + " " + topic));
      ASSERT_TRUE(client.send(kModeType, std::string(kChannel) + " +m"));
      if (clear) {
        ASSERT_TRUE(client.send(kModeType, std::string(kChannel) + " -m"));
      }
    };
    LoopbackFrameConnection& earlier = heal.accepting_side_later ? *first : *second;
    LoopbackFrameConnection& later = heal.accepting_side_later ? *second : *first;
    const std::string earlier_topic = std::string("split-earlier-") + heal.name;
    const std::string later_topic = std::string("split-later-") + heal.name;
    ASSERT_NO_FATAL_FAILURE(change(earlier, earlier_topic, false));
    const std::vector<LinkedServer*> dialling_side{&a, &b};
    const std::vector<LinkedServer*> accepting_side{&c};
    for (LinkedServer* server : heal.accepting_side_later ? dialling_side : accepting_side) {
      ASSERT_NO_FATAL_FAILURE(until_shows(*server, earlier_topic, true));
    }
    ASSERT_NO_FATAL_FAILURE(change(later, later_topic, true));
    for (LinkedServer* server : heal.accepting_side_later ? accepting_side : dialling_side) {
      ASSERT_NO_FATAL_FAILURE(until_shows(*server, later_topic, false));
    }

    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(admin_port_of(b), c, true));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kChainWait, [this] { return all_stderr(); }));
    const auto views = views_once([&](const auto& v) {
      return all_agree(v) && v[0]->topic == later_topic && !moderated(*v[0]);
    });
    ASSERT_TRUE(all_agree(views) && views[0]->topic == later_topic && !moderated(*views[0]))
        << all_shown(views) << "\n" << all_stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainSplitHealTest, ::testing::Values(RacingPair{"TwoHopsApart", 0, 2}),
                         racing_pair_name);

}  // namespace linked_chain_split_heal_end_to_end
}  // namespace korvane::end_to_end
