#pragma once
// What the chain's tests of two changes made at once share: a chain of three real servers (A
// dials B, B dials C) with two Moderators (A's accounts) logged in to the two servers a test's
// parameter names, next to each other or two hops apart, both in one channel; each server's
// console signed in on its own port; the three servers' views of the channel asked again until
// they agree; and the settling of a round by two topics, which every change made before them
// has reached once every server shows both.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_admin.hpp"
#include "linked/linked_chain.hpp"
#include "linked/racing_pair.hpp"

namespace korvane::test_helpers {

// `View` is what a server shows of the channel, compared whole, with its `topic`; `view_of` is
// the test's.
template <class View>
class ChainRaceFixture : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  static constexpr std::uint16_t kJoinType = 400;
  static constexpr std::uint16_t kJoinAckType = 405;
  static constexpr std::uint16_t kTopicType = 410;
  static constexpr auto kRaceWait = std::chrono::seconds(60);

  explicit ChainRaceFixture(std::string_view channel) : channel_(channel) {}

  virtual std::optional<View> view_of(LinkedServer& server) = 0;
  virtual std::string shown(const std::optional<View>& view) const = 0;

  void start_racing() {
    for (auto [server, port] : {std::pair{&a, &a_admin}, {&b, &b_admin}, {&c, &c_admin}}) {
      server->admin_bind = "127.0.0.1:" + std::to_string(port->port());
    }
    ASSERT_NO_FATAL_FAILURE(start_chain(store_chain_moderators, {}, {}));
    LinkedServer* const chain[] = {&a, &b, &c};
    first = log_in_to(*chain[GetParam().first], "modfirst", "mod-pass");
    second = log_in_to(*chain[GetParam().second], "modsecond", "mod-pass");
    ASSERT_FALSE(HasFailure());
    for (auto* client : {first.get(), second.get()}) {
      ASSERT_TRUE(client->send(kJoinType, channel_));
      ASSERT_TRUE(client->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kRaceWait));
    }
  }

  std::uint16_t admin_port_of(const LinkedServer& server) const {
    return (&server == &a ? a_admin : &server == &b ? b_admin : c_admin).port();
  }

  // The server's console session, signed in (its password set) at the first call.
  const std::vector<std::string>& admin_session(const LinkedServer& server) {
    auto& session = sessions_[&server == &a ? 0 : &server == &b ? 1 : 2];
    if (session.empty()) {
      std::string failure;
      session = sign_in_admin(admin_port_of(server), failure);
      EXPECT_FALSE(session.empty()) << failure;
    }
    return session;
  }

  // The three servers' views, asked again until `done` holds for them or the bound passes.
  std::vector<std::optional<View>> views_once(const std::function<bool(const std::vector<std::optional<View>>&)>& done) {
    std::vector<std::optional<View>> views;
    for (const auto until = std::chrono::steady_clock::now() + kRaceWait; std::chrono::steady_clock::now() < until;) {
      views = {view_of(a), view_of(b), view_of(c)};
      if (views[0] && views[1] && views[2] && done(views)) break;
    }
    return views;
  }

  static bool all_agree(const std::vector<std::optional<View>>& views) {
    return views[0] && views[0] == views[1] && views[1] == views[2];
  }

  std::string all_shown(const std::vector<std::optional<View>>& views) const {
    return "A " + shown(views[0]) + "; B " + shown(views[1]) + "; C " + shown(views[2]);
  }

  // A topic set first by the first moderator, then by the second, each waited for on every
  // server: a link passes its changes in order, so every change either made before has been
  // heard everywhere once both are shown.
  void settle(const std::string& mark) {
    for (auto* client : {first.get(), second.get()}) {
      const std::string topic = mark + (client == first.get() ? "-first" : "-second");
      ASSERT_TRUE(client->send(kTopicType, channel_ + " " + topic));
      const auto views = views_once([&](const auto& v) {
        return v[0]->topic == topic && v[1]->topic == topic && v[2]->topic == topic;
      });
      ASSERT_TRUE(views[0] && views[1] && views[2] && views[0]->topic == topic && views[1]->topic == topic &&
                  views[2]->topic == topic)
          << mark << ": " << all_shown(views) << "\n" << all_stderr();
    }
  }

  std::string channel_;
  ReservedPort a_admin;
  ReservedPort b_admin;
  ReservedPort c_admin;
  std::array<std::vector<std::string>, 3> sessions_;
  std::unique_ptr<LoopbackFrameConnection> first;
  std::unique_ptr<LoopbackFrameConnection> second;
};

}  // namespace korvane::test_helpers
