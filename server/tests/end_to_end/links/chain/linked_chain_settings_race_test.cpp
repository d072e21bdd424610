// A channel's modes, member limit and level changed in the same instant by moderators on two
// servers of a chain of three real servers on loopback (A dials B, B dials C), next to each other
// (A and B) and two hops apart (A and C). Every server ends with the same value by itself, round
// after round (KORVANE_RACE_ROUNDS), each server sending first every other round; of the modes,
// each letter is decided on its own, so a letter only one side changed stands whichever side's
// word of a shared letter wins.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_admin.hpp"
#include "linked/linked_chain.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_settings_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kServerTextType = 404;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kSetLevelType = 823;
constexpr std::uint16_t kSetLimitType = 826;
constexpr std::uint16_t kChannelListType = 617;
constexpr std::uint16_t kChannelListEntryType = 618;
constexpr std::uint16_t kModeType = 10209;
constexpr std::string_view kChannel = "#race";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;

// What one server shows of the channel: its mode words, level, member limit and topic.
struct ChannelState {
  std::string modes;
  std::string level;
  std::string limit;
  std::string topic;
  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

std::string shown(const std::optional<ChannelState>& state) {
  if (!state) return "(none)";
  return "modes [" + state->modes + "] level " + state->level + " limit " + state->limit + " topic " + state->topic;
}

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

class LinkedChainSettingsRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  void SetUp() override {
    for (auto [server, port] : {std::pair{&a, &a_admin}, {&b, &b_admin}, {&c, &c_admin}}) {
      server->admin_bind = "127.0.0.1:" + std::to_string(port->port());
    }
    // The Moderators' accounts are A's; B and C take them with A's accounts as the links form.
    const auto moderators_on_a = [](const db::MainDatabase& database) {
      store_account(database, "modfirst", "mod-pass", 2);
      store_account(database, "modsecond", "mod-pass", 2);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(moderators_on_a, {}, {}));
    LinkedServer* const chain[] = {&a, &b, &c};
    first = log_in_to(*chain[GetParam().first], "modfirst", "mod-pass");
    second = log_in_to(*chain[GetParam().second], "modsecond", "mod-pass");
    ASSERT_FALSE(HasFailure());
    for (auto* client : {first.get(), second.get()}) {
      ASSERT_TRUE(client->send(kJoinType, std::string(kChannel)));
      ASSERT_TRUE(client->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kWait));
    }
    // A server with no member may not be told the welcome topic the channel started with: every
    // round compares the three servers, so they start from one topic.
    ASSERT_NO_FATAL_FAILURE(settle("start"));
  }

  std::uint16_t admin_port_of(const LinkedServer& server) const {
    return (&server == &a ? a_admin : &server == &b ? b_admin : c_admin).port();
  }

  // The server's admin session, signed in (its password set) at the first call.
  const std::vector<std::string>& admin_session(const LinkedServer& server) {
    auto& session = sessions[&server == &a ? 0 : &server == &b ? 1 : 2];
    if (session.empty()) {
      std::string failure;
      session = sign_in_admin(admin_port_of(server), failure);
      EXPECT_FALSE(session.empty()) << failure;
    }
    return session;
  }

  // The channel as the server shows it: the mode summary and the channel list its observer asks
  // for, then the limit and level of its row in the admin API's channel list; none when any of
  // them is missing.
  std::optional<ChannelState> state_of(LinkedServer& server) {
    ChannelState state;
    const std::string summary = "mode for channel " + std::string(kChannel) + " ";
    if (!server.observer->send(kModeType, std::string(kChannel))) return std::nullopt;
    const auto mode = server.observer->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kServerTextType && f.payload.starts_with(summary); },
        std::chrono::seconds(10));
    if (!mode) return std::nullopt;
    state.modes = mode->payload.substr(summary.size());
    if (!server.observer->send(kChannelListType, "")) return std::nullopt;
    const auto frames = server.observer->frames_until(kChannelListType, std::chrono::seconds(10));
    if (!frames) return std::nullopt;
    bool listed_here = false;
    for (const auto& frame : *frames) {
      // "<name> <members> <topic>"
      if (frame.type != kChannelListEntryType || !frame.payload.starts_with(std::string(kChannel) + " ")) continue;
      const auto count_end = frame.payload.find(' ', kChannel.size() + 1);
      state.topic = count_end == std::string::npos ? std::string() : frame.payload.substr(count_end + 1);
      listed_here = true;
    }
    if (!listed_here) return std::nullopt;
    // The channel's row in the admin API's channel list: its capacity and required level.
    const HttpAnswer listed = http_request(admin_port_of(server), "GET", "/api/v1/admin/channels",
                                           admin_session(server));
    const auto row = listed.body.find("\"name\":\"" + std::string(kChannel) + "\"");
    if (listed.status != 200 || row == std::string::npos) return std::nullopt;
    const auto field = [&](std::string_view key) -> std::optional<std::string> {
      const std::string prefix = "\"" + std::string(key) + "\":";
      const auto at = listed.body.find(prefix, row);
      if (at == std::string::npos) return std::nullopt;
      const auto end = listed.body.find_first_of(",}", at);
      std::string value = listed.body.substr(at + prefix.size(), end - at - prefix.size());
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      return value;
    };
    auto limit = field("capacity");
    auto level = field("requiredLevel");
    if (!limit || !level) return std::nullopt;
    state.limit = std::move(*limit);
    state.level = std::move(*level);
    return state;
  }

  // The three servers' states, asked again until `done` holds for them or the bound passes.
  std::vector<std::optional<ChannelState>> states_once(
      const std::function<bool(const std::vector<std::optional<ChannelState>>&)>& done) {
    std::vector<std::optional<ChannelState>> states;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      states = {state_of(a), state_of(b), state_of(c)};
      if (states[0] && states[1] && states[2] && done(states)) break;
    }
    return states;
  }

  static bool all_agree(const std::vector<std::optional<ChannelState>>& states) {
    return states[0] && states[0] == states[1] && states[1] == states[2];
  }

  static std::string all_shown(const std::vector<std::optional<ChannelState>>& states) {
    return "A " + shown(states[0]) + "; B " + shown(states[1]) + "; C " + shown(states[2]);
  }

  // A topic set first by the first moderator, then by the second, each waited for on every
  // server: a link passes its changes in order, so every change either made before has been
  // heard everywhere once both are listed.
  void settle(const std::string& mark) {
    for (auto* client : {first.get(), second.get()}) {
      const std::string topic = mark + (client == first.get() ? "-first" : "-second");
      ASSERT_TRUE(client->send(kTopicType, std::string(kChannel) + " " + topic));
      const auto states = states_once([&](const auto& s) {
        return s[0]->topic == topic && s[1]->topic == topic && s[2]->topic == topic;
      });
      ASSERT_TRUE(states[0] && states[1] && states[2] && states[0]->topic == topic && states[1]->topic == topic &&
                  states[2]->topic == topic)
          << mark << ": " << all_shown(states) << "\n" << all_stderr();
    }
  }

  // Each round sends the first moderator's command and the second's in the same instant (each
  // sending first every other round), then settles and asks that every server shows the same
  // and that `check` holds for what they show.
  void race(const std::string& what,
            const std::function<std::pair<std::string, std::string>(const ChannelState&)>& commands,
            std::uint16_t type, const std::function<void(const ChannelState&, const ChannelState&)>& check) {
    const int rounds = race_rounds(kRounds);
    for (int round = 0; round < rounds; ++round) {
      const auto before = states_once(all_agree);
      ASSERT_TRUE(all_agree(before)) << what << " round " << round << ": " << all_shown(before);
      const auto [from_first, from_second] = commands(*before[0]);
      const auto send_first = [&] { return first->send(type, std::string(kChannel) + " " + from_first); };
      const auto send_second = [&] { return second->send(type, std::string(kChannel) + " " + from_second); };
      ASSERT_TRUE(round % 2 == 0 ? send_first() && send_second() : send_second() && send_first());
      ASSERT_NO_FATAL_FAILURE(settle(what + "-" + std::to_string(round)));
      const auto after = states_once(all_agree);
      ASSERT_TRUE(all_agree(after)) << what << " round " << round << " (first " << from_first << ", second "
                                    << from_second << "): " << all_shown(after) << "\n" << all_stderr();
      check(*before[0], *after[0]);
      if (HasFailure()) return;
    }
    std::printf("%s race: %d rounds agreed\n", what.c_str(), rounds);
  }

  ReservedPort a_admin;
  ReservedPort b_admin;
  ReservedPort c_admin;
  std::array<std::vector<std::string>, 3> sessions;
  std::unique_ptr<LoopbackFrameConnection> first;
  std::unique_ptr<LoopbackFrameConnection> second;
};

bool has_mode(const ChannelState& state, std::string_view word) {
  return (" " + state.modes + " ").find(" +" + std::string(word) + " ") != std::string::npos;
}

// The first sets or clears MODERATED and flips PRIVATE; the second clears or sets MODERATED (the
// opposite) and flips TOPIC. MODERATED ends the same everywhere, PRIVATE and TOPIC both flip.
TEST_P(LinkedChainSettingsRaceTest, ModeWordsOfOneLetterEndTheSameAndOfOthersBothStand) {
  const auto commands = [](const ChannelState& now) {
    const bool moderated = has_mode(now, "MODERATED");
    const std::string to_first = std::string(moderated ? "-m" : "+m") + (has_mode(now, "PRIVATE") ? " -p" : " +p");
    const std::string to_second = std::string(moderated ? "+m" : "-m") + (has_mode(now, "TOPIC") ? " -t" : " +t");
    return std::pair{to_first, to_second};
  };
  const auto check = [](const ChannelState& before, const ChannelState& after) {
    EXPECT_NE(has_mode(before, "PRIVATE"), has_mode(after, "PRIVATE")) << before.modes << " -> " << after.modes;
    EXPECT_NE(has_mode(before, "TOPIC"), has_mode(after, "TOPIC")) << before.modes << " -> " << after.modes;
  };
  race("modes", commands, kModeType, check);
}

// Two limits, each unlike the one the channel has: one of them ends everywhere.
TEST_P(LinkedChainSettingsRaceTest, TwoLimitsSetAtOnceEndTheSameEverywhere) {
  int next = 20;
  const auto commands = [&](const ChannelState&) {
    next += 2;
    return std::pair{std::to_string(next), std::to_string(next + 1)};
  };
  const auto check = [&](const ChannelState&, const ChannelState& after) {
    EXPECT_TRUE(after.limit == std::to_string(next) || after.limit == std::to_string(next + 1)) << after.limit;
  };
  race("limit", commands, kSetLimitType, check);
}

// Two levels, each unlike the one the channel has (of User, Leech and Moderator): one of them ends
// everywhere.
TEST_P(LinkedChainSettingsRaceTest, TwoLevelsSetAtOnceEndTheSameEverywhere) {
  std::pair<std::string, std::string> sent;
  const auto commands = [&](const ChannelState& now) {
    std::vector<std::string> others;
    for (const char* level : {"leech", "user", "moderator"}) {
      if (now.level != level) others.emplace_back(level);
    }
    sent = {others[0], others[1]};
    return sent;
  };
  const auto check = [&](const ChannelState&, const ChannelState& after) {
    EXPECT_TRUE(after.level == sent.first || after.level == sent.second) << after.level;
  };
  race("level", commands, kSetLevelType, check);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainSettingsRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_settings_race_end_to_end
}  // namespace korvane::end_to_end
