// A channel's operators, voices and bans changed in the same instant by moderators on two servers
// of a chain of three real servers on loopback (A dials B, B dials C), next to each other (A and
// B) and two hops apart (A and C). Each race pairs a command that names a user or a ban the other
// one changes as well: every server ends with the same lists by itself, round after round
// (KORVANE_RACE_ROUNDS), each server sending first every other round, and what only one side
// changed stands everywhere.

#include <algorithm>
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
namespace linked_chain_roster_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kBanType = 422;
constexpr std::uint16_t kBanClearType = 424;
constexpr std::uint16_t kModeType = 10209;
constexpr std::uint16_t kOpType = 10204;
constexpr std::uint16_t kDeopType = 10205;
constexpr std::uint16_t kVoiceType = 10211;
constexpr std::uint16_t kDevoiceType = 10212;
constexpr std::string_view kChannel = "#roster";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;

// What one server shows of the channel in its console's channel list: the three lists (sorted,
// in lower case) and the topic.
struct Roster {
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  std::string topic;
  bool moderated = false;
  friend bool operator==(const Roster&, const Roster&) = default;
};

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& entry : list) text += (text.empty() ? "" : ",") + entry;
  return text;
}

std::string shown(const std::optional<Roster>& roster) {
  if (!roster) return "(none)";
  return "operators [" + joined(roster->operators) + "] voices [" + joined(roster->voices) + "] bans [" +
         joined(roster->bans) + "] topic " + roster->topic;
}

// The strings of the JSON array under `key`, from `from` on in `body`; none when it is missing.
std::optional<std::vector<std::string>> texts_at(const std::string& body, std::size_t from, std::string_view key) {
  const std::string prefix = "\"" + std::string(key) + "\":[";
  const auto at = body.find(prefix, from);
  if (at == std::string::npos) return std::nullopt;
  const auto end = body.find(']', at);
  if (end == std::string::npos) return std::nullopt;
  std::vector<std::string> texts;
  for (std::size_t open = body.find('"', at + prefix.size()); open != std::string::npos && open < end;) {
    const auto close = body.find('"', open + 1);
    std::string text = body.substr(open + 1, close - open - 1);
    std::ranges::transform(text, text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    texts.push_back(std::move(text));
    open = body.find('"', close + 1);
  }
  std::ranges::sort(texts);
  return texts;
}

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

// One side's commands of a round: each a message type and its arguments after the channel.
using Commands = std::vector<std::pair<std::uint16_t, std::string>>;

class LinkedChainRosterRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  void SetUp() override {
    for (auto [server, port] : {std::pair{&a, &a_admin}, {&b, &b_admin}, {&c, &c_admin}}) {
      server->admin_bind = "127.0.0.1:" + std::to_string(port->port());
    }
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
    // Voices count only in a moderated channel.
    ASSERT_TRUE(first->send(kModeType, std::string(kChannel) + " +m"));
    const auto moderated = rosters_once([](const auto& r) {
      return std::ranges::all_of(r, [](const auto& one) { return one->moderated; });
    });
    ASSERT_TRUE(all_agree(moderated) && moderated[0]->moderated) << all_shown(moderated) << "\n" << all_stderr();
    ASSERT_NO_FATAL_FAILURE(settle("start"));
  }

  std::uint16_t admin_port_of(const LinkedServer& server) const {
    return (&server == &a ? a_admin : &server == &b ? b_admin : c_admin).port();
  }

  const std::vector<std::string>& admin_session(const LinkedServer& server) {
    auto& session = sessions[&server == &a ? 0 : &server == &b ? 1 : 2];
    if (session.empty()) {
      std::string failure;
      session = sign_in_admin(admin_port_of(server), failure);
      EXPECT_FALSE(session.empty()) << failure;
    }
    return session;
  }

  // The channel's row in the server's console channel list; none when it is missing.
  std::optional<Roster> roster_of(LinkedServer& server) {
    const HttpAnswer listed =
        http_request(admin_port_of(server), "GET", "/api/v1/admin/channels", admin_session(server));
    const auto row = listed.body.find("\"name\":\"" + std::string(kChannel) + "\"");
    if (listed.status != 200 || row == std::string::npos) return std::nullopt;
    Roster roster;
    auto operators = texts_at(listed.body, row, "operators");
    auto voices = texts_at(listed.body, row, "voices");
    auto bans = texts_at(listed.body, row, "bans");
    const auto topic_at = listed.body.find("\"topic\":\"", row);
    const auto moderated_at = listed.body.find("\"moderated\":", row);
    if (!operators || !voices || !bans || topic_at == std::string::npos || moderated_at == std::string::npos) {
      return std::nullopt;
    }
    const auto topic_start = topic_at + std::string_view("\"topic\":\"").size();
    roster.topic = listed.body.substr(topic_start, listed.body.find('"', topic_start) - topic_start);
    roster.moderated = listed.body.compare(moderated_at + std::string_view("\"moderated\":").size(), 4, "true") == 0;
    roster.operators = std::move(*operators);
    roster.voices = std::move(*voices);
    roster.bans = std::move(*bans);
    return roster;
  }

  std::vector<std::optional<Roster>> rosters_once(
      const std::function<bool(const std::vector<std::optional<Roster>>&)>& done) {
    std::vector<std::optional<Roster>> rosters;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      rosters = {roster_of(a), roster_of(b), roster_of(c)};
      if (rosters[0] && rosters[1] && rosters[2] && done(rosters)) break;
    }
    return rosters;
  }

  static bool all_agree(const std::vector<std::optional<Roster>>& rosters) {
    return rosters[0] && rosters[0] == rosters[1] && rosters[1] == rosters[2];
  }

  static std::string all_shown(const std::vector<std::optional<Roster>>& rosters) {
    return "A " + shown(rosters[0]) + "; B " + shown(rosters[1]) + "; C " + shown(rosters[2]);
  }

  // A topic set first by the first moderator, then by the second, each waited for on every
  // server: a link passes its changes in order, so every change made before has been heard
  // everywhere once both are shown.
  void settle(const std::string& mark) {
    for (auto* client : {first.get(), second.get()}) {
      const std::string topic = mark + (client == first.get() ? "-first" : "-second");
      ASSERT_TRUE(client->send(kTopicType, std::string(kChannel) + " " + topic));
      const auto rosters = rosters_once([&](const auto& r) {
        return std::ranges::all_of(r, [&](const auto& one) { return one->topic == topic; });
      });
      ASSERT_TRUE(std::ranges::all_of(rosters, [&](const auto& one) { return one && one->topic == topic; }))
          << mark << ": " << all_shown(rosters) << "\n" << all_stderr();
    }
  }

  static bool send_all(LoopbackFrameConnection& client, const Commands& commands) {
    return std::ranges::all_of(commands, [&](const auto& command) {
      return client.send(command.first,
                         command.second.empty() ? std::string(kChannel) : std::string(kChannel) + " " + command.second);
    });
  }

  // Each round: `prepare` (sent by the first moderator, then settled) brings the lists to the
  // round's start; then both sides' commands go in the same instant (each side first every other
  // round); once settled, every server must show the same lists and `check` must hold for them.
  void race(const std::string& what, const std::function<Commands(const Roster&)>& prepare, const Commands& from_first,
            const Commands& from_second, const std::function<void(const Roster&)>& check) {
    const int rounds = race_rounds(kRounds);
    for (int round = 0; round < rounds; ++round) {
      const auto before = rosters_once(all_agree);
      ASSERT_TRUE(all_agree(before)) << what << " round " << round << ": " << all_shown(before);
      const Commands preparing = prepare(*before[0]);
      if (!preparing.empty()) {
        ASSERT_TRUE(send_all(*first, preparing));
        ASSERT_NO_FATAL_FAILURE(settle(what + "-prepared-" + std::to_string(round)));
      }
      ASSERT_TRUE(round % 2 == 0 ? send_all(*first, from_first) && send_all(*second, from_second)
                                 : send_all(*second, from_second) && send_all(*first, from_first));
      ASSERT_NO_FATAL_FAILURE(settle(what + "-" + std::to_string(round)));
      const auto after = rosters_once(all_agree);
      ASSERT_TRUE(all_agree(after)) << what << " round " << round << ": " << all_shown(after) << "\n"
                                    << all_stderr();
      check(*after[0]);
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

// From opone an operator and optwo not: the first gives both operator status (changing only
// optwo's), the second takes opone's. opone ends the same everywhere; optwo is an operator.
TEST_P(LinkedChainRosterRaceTest, OperatorChangesNamingOneUserEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!holds(now.operators, "opone")) commands.emplace_back(kOpType, "opone");
    if (holds(now.operators, "optwo")) commands.emplace_back(kDeopType, "optwo");
    return commands;
  };
  race("operators", prepare, {{kOpType, "opone optwo"}}, {{kDeopType, "opone"}},
       [](const Roster& after) { EXPECT_TRUE(holds(after.operators, "optwo")) << joined(after.operators); });
}

// From vone voiced and vtwo not: the first takes vone's voice, the second gives a voice to both
// (changing only vtwo's). vone ends the same everywhere; vtwo has a voice.
TEST_P(LinkedChainRosterRaceTest, VoiceChangesNamingOneUserEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!holds(now.voices, "vone")) commands.emplace_back(kVoiceType, "vone");
    if (holds(now.voices, "vtwo")) commands.emplace_back(kDevoiceType, "vtwo");
    return commands;
  };
  race("voices", prepare, {{kDevoiceType, "vone"}}, {{kVoiceType, "vone vtwo"}},
       [](const Roster& after) { EXPECT_TRUE(holds(after.voices, "vtwo")) << joined(after.voices); });
}

// From one ban (bone, kept as "bone!*"): the first bans btwo, the second clears every ban. bone is gone
// everywhere, btwo ends the same everywhere.
TEST_P(LinkedChainRosterRaceTest, BanAndClearOfTheBansEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!now.bans.empty()) commands.emplace_back(kBanClearType, "");
    commands.emplace_back(kBanType, "bone");
    return commands;
  };
  race("bans", prepare, {{kBanType, "btwo"}}, {{kBanClearType, ""}},
       [](const Roster& after) { EXPECT_FALSE(holds(after.bans, "bone!*")) << joined(after.bans); });
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainRosterRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_roster_race_end_to_end
}  // namespace korvane::end_to_end
