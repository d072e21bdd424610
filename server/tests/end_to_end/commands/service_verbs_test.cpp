// Over the real binary, the service verbs as a client types them: an Elite (alpha) and two Users
// (bravo, carol) in #lobby. alpha's private message "kick #lobby carol bye" to ChanServ takes
// carol out exactly as alpha's 829 does (what carol and bravo receive is the same, frame for
// frame); ChanServ "muzzle" changes nothing and answers nothing, an unknown ChanServ verb answers
// "Invalid command"; NickServ "pass" acts only on the same password typed twice in a row; OperServ
// "whowas" without a name answers "wrong number of arguments" from OperServ; MsgServ "pass"
// changes the password at once.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace service_verbs_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kChannelText = 403;
constexpr std::uint16_t kJoinNotice = 406;
constexpr std::uint16_t kPartNotice = 407;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kKick = 829;

class ServiceVerbsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.enable_msgserv = true;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "bravo", "bpass", 1);
          store_account(database, "carol", "cpass", 1);
          store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here"}});
        }));
  }

  // alpha, bravo and carol logged in; alpha and bravo in #lobby, and carol too when asked.
  struct Clients {
    std::unique_ptr<LoopbackFrameConnection> alpha;
    std::unique_ptr<LoopbackFrameConnection> bravo;
    std::unique_ptr<LoopbackFrameConnection> carol;
  };
  Clients log_in_all(bool carol_joins) {
    Clients clients{log_in("alpha", "apass"), log_in("bravo", "bpass"), log_in("carol", "cpass")};
    if (HasFailure()) return clients;
    join(*clients.alpha);
    join(*clients.bravo);
    if (carol_joins) join(*clients.carol);
    return clients;
  }

  void join(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#lobby"));
    EXPECT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
  }

  // Every frame the client receives until alpha's private message with the marker (left out).
  std::optional<std::vector<LoopbackFrame>> frames_until_marker(LoopbackFrameConnection& alpha,
                                                                LoopbackFrameConnection& client,
                                                                std::string_view name, std::string_view marker) {
    if (!alpha.send(kPrivateMessage, std::string(name) + " " + std::string(marker))) return std::nullopt;
    std::vector<LoopbackFrame> frames;
    const std::string expected = "alpha " + std::string(marker);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (auto frame = client.next(deadline - std::chrono::steady_clock::now())) {
      if (frame->type == kPrivateMessage && frame->payload == expected) return frames;
      frames.push_back(std::move(*frame));
    }
    return std::nullopt;
  }

  // Every frame up to the first of the type (included), then on to alpha's marker.
  std::optional<std::vector<LoopbackFrame>> frames_through(LoopbackFrameConnection& alpha,
                                                           LoopbackFrameConnection& client, std::string_view name,
                                                           std::uint16_t type, std::string_view marker) {
    auto frames = client.frames_until(type, 10s);
    if (!frames) return std::nullopt;
    auto rest = frames_until_marker(alpha, client, name, marker);
    if (!rest) return std::nullopt;
    for (auto& frame : *rest) frames->push_back(std::move(frame));
    return frames;
  }

  static bool heard_prefix(LoopbackFrameConnection& client, std::uint16_t type, std::string_view prefix) {
    return client
        .next_matching([&](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(prefix); },
                       10s)
        .has_value();
  }

  // The texts the service sends the client up to and including `last`; none when it does not
  // come in time.
  static std::optional<std::vector<std::string>> service_texts_until(LoopbackFrameConnection& client,
                                                                     std::string_view service, std::string_view last) {
    std::vector<std::string> texts;
    const std::string prefix = std::string(service) + " ";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (auto frame = client.next(deadline - std::chrono::steady_clock::now())) {
      if (frame->type != kPrivateMessage || !frame->payload.starts_with(prefix)) continue;
      texts.push_back(frame->payload.substr(prefix.size()));
      if (texts.back() == last) return texts;
    }
    return std::nullopt;
  }
};

bool same_frames(const std::vector<LoopbackFrame>& a, const std::vector<LoopbackFrame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].payload != b[i].payload) return false;
  }
  return true;
}

std::string describe(const std::vector<LoopbackFrame>& frames) {
  std::string text;
  for (const auto& frame : frames) text += std::to_string(frame.type) + " " + frame.payload + "\n";
  return text;
}

TEST_F(ServiceVerbsEndToEnd, ChanServKickTakesTheMemberOutAsTheKickMessageDoes) {
  auto [alpha, bravo, carol] = log_in_all(false);
  ASSERT_FALSE(HasFailure());

  // What carol and bravo receive from the kick, by the message and by the ChanServ verb.
  struct Seen {
    std::vector<LoopbackFrame> carol;
    std::vector<LoopbackFrame> bravo;
  };
  std::vector<Seen> seen;
  const std::string_view kicks[] = {"829", "ChanServ"};
  int round = 0;
  for (const std::string_view by : kicks) {
    SCOPED_TRACE(std::string(by));
    join(*carol);
    ASSERT_TRUE(heard_prefix(*bravo, kJoinNotice, "#lobby carol ")) << server->err_text();
    const std::string before = "before-" + std::to_string(round);
    ASSERT_TRUE(frames_until_marker(*alpha, *carol, "carol", before)) << server->err_text();
    ASSERT_TRUE(frames_until_marker(*alpha, *bravo, "bravo", before)) << server->err_text();
    if (by == "829") {
      ASSERT_TRUE(alpha->send(kKick, "#lobby carol bye"));
    } else {
      ASSERT_TRUE(alpha->send(kPrivateMessage, "ChanServ kick #lobby carol bye"));
    }
    const std::string after = "after-" + std::to_string(round++);
    // Up to the part (carol) and the member's leave (bravo), then whatever else comes before
    // the marker.
    auto at_carol = frames_through(*alpha, *carol, "carol", kPart, after);
    auto at_bravo = frames_through(*alpha, *bravo, "bravo", kPartNotice, after);
    ASSERT_TRUE(at_carol && at_bravo) << server->err_text();
    const auto has = [](const std::vector<LoopbackFrame>& frames, std::uint16_t type, std::string_view payload) {
      return std::ranges::any_of(frames, [&](const LoopbackFrame& f) { return f.type == type && f.payload == payload; });
    };
    EXPECT_TRUE(has(*at_carol, kPart, "#lobby")) << describe(*at_carol);
    EXPECT_TRUE(has(*at_bravo, kChannelText, "#lobby Server alpha kicked carol out of channel #lobby: bye"))
        << describe(*at_bravo);
    seen.push_back(Seen{std::move(*at_carol), std::move(*at_bravo)});

    // carol is out: her channel text reaches nobody, and bravo's still reaches alpha.
    ASSERT_TRUE(carol->send(kPublic, "#lobby still here"));
    ASSERT_TRUE(bravo->send(kPublic, "#lobby " + after));
    const auto heard_by_alpha = alpha->next_matching(
        [](const LoopbackFrame& frame) {
          return frame.type == kChannelText &&
                 (frame.payload.starts_with("#lobby carol ") || frame.payload.starts_with("#lobby bravo "));
        },
        10s);
    ASSERT_TRUE(heard_by_alpha) << server->err_text();
    EXPECT_EQ(heard_by_alpha->payload, "#lobby bravo " + after);
  }
  EXPECT_TRUE(same_frames(seen[0].carol, seen[1].carol)) << describe(seen[0].carol) << "--\n"
                                                         << describe(seen[1].carol);
  EXPECT_TRUE(same_frames(seen[0].bravo, seen[1].bravo)) << describe(seen[0].bravo) << "--\n"
                                                         << describe(seen[1].bravo);
  stop();
}

TEST_F(ServiceVerbsEndToEnd, ServiceVerbsAnswerAsTheirServices) {
  auto [alpha, bravo, carol] = log_in_all(true);
  ASSERT_FALSE(HasFailure());

  // Each line to a service, and the service's texts it answers up to the last one given; a line
  // answered by nothing is followed by one that is, so nothing may come before that answer.
  struct Step {
    std::string_view line;
    std::vector<std::string> answer;  // empty: nothing, shown by the next step's answer coming first
  };
  const std::string prompt = "Please type \"register <pass>\" once more to confirm.";
  const Step steps[] = {
      {"ChanServ MUZZLE #lobby carol", {}},
      {"ChanServ frobnicate #lobby", {"Invalid command [frobnicate]"}},
      {"NickServ pass", {}},
      {"NickServ pass newer1", {prompt}},
      {"NickServ pass newer1", {"Password confirmed.", "password changed"}},
      {"NickServ pass first2", {prompt}},
      {"NickServ pass other3", {"That does not match the password you typed before."}},
      {"NickServ pass other3", {prompt}},  // the mismatch emptied the slot
      {"OperServ whowas", {"wrong number of arguments"}},
      {"MsgServ pass latest4 ignored", {"Password changed."}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.line));
    ASSERT_TRUE(alpha->send(kPrivateMessage, step.line));
    if (step.answer.empty()) continue;
    const std::string service(step.line.substr(0, step.line.find(' ')));
    const auto texts = service_texts_until(*alpha, service, step.answer.back());
    ASSERT_TRUE(texts) << server->err_text();
    EXPECT_EQ(*texts, step.answer);
  }
  // The muzzle verb left carol free to speak.
  ASSERT_TRUE(carol->send(kPublic, "#lobby not muzzled"));
  EXPECT_TRUE(heard(*bravo, kChannelText, "#lobby carol not muzzled")) << server->err_text();

  // The last password change holds: alpha logs in with it once his session is gone.
  alpha.reset();
  const auto accepted = login_answer_once_free("alpha", "latest4");
  ASSERT_TRUE(accepted) << server->err_text();
  EXPECT_EQ(accepted->type, 3) << accepted->payload;
  stop();
}

}  // namespace service_verbs_end_to_end
}  // namespace korvane::end_to_end
